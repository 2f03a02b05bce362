#!/usr/bin/env bash
# generated_images.sh WOX SCRATCH
#
# Makes images of every format wox sizes, of every kind and at sizes from
# 1 x 1 to 5000 x 3000, with ImageMagick's convert and with exiftool, puts
# an IMG tag for each on one page, builds it with WOX and checks each
# WIDTH and HEIGHT against `identify -ping` (swapped for the Exif
# orientations 5 to 8, which browsers show turned by a quarter).
set -u
wox=$1 scratch=$2
status=0
fail() { echo "FAIL: $*"; status=1; }

skip() { echo "SKIP: $*"; exit 77; }
# Debian may put a stand-in named convert first on PATH: the real one says
# it is ImageMagick.
convert -version 2>/dev/null | grep -q ImageMagick ||
  skip "ImageMagick's convert is missing (apt-get install imagemagick)"
command -v identify >/dev/null || skip "ImageMagick's identify is missing (apt-get install imagemagick)"
command -v exiftool >/dev/null || skip "exiftool is missing (apt-get install libimage-exiftool-perl)"
for format in WEBP AVIF HEIC SVG; do
  convert -list format | grep -Eq "^ *$format\*? +[A-Z0-9]+ +rw" ||
    skip "this ImageMagick cannot write $format"
done

rm -rf "$scratch"
mkdir -p "$scratch/img"
cd "$scratch" || exit 1

# make NAME [FORMAT:] CONVERT-ARGUMENTS...: img/NAME from convert, written
# by the coder FORMAT when given; a failure is noted in failures.log.
make() {
  local name=$1 coder=
  shift
  case $1 in *:) coder=$1; shift ;; esac
  convert "$@" "${coder}img/$name" 2>>"convert-$name.log" ||
    echo "convert could not make $name (see convert-$name.log)" >>failures.log
}

# One background job per size: the large ones take seconds each.
for size in 1x1 2x3 17x9 300x200 640x480 1023x767 5000x3000; do
  (
    make "plain-$size.png" -size "$size" xc:teal
    make "interlaced-$size.png" -size "$size" gradient:red-blue -interlace PNG
    make "lossy-$size.webp" -size "$size" gradient: -quality 75
    make "lossless-$size.webp" -size "$size" gradient: -define webp:lossless=true
    make "alpha-$size.webp" -size "$size" xc:none -fill '#f008' -draw 'circle 0,0 1,1'
    make "image-$size.avif" -size "$size" xc:orange
    make "image-$size.heic" -size "$size" xc:purple
    make "image-$size.bmp" -size "$size" xc:navy
    make "os2-$size.bmp" BMP2: -size "$size" xc:navy
    make "image-$size.gif" -size "$size" xc:green
    make "baseline-$size.jpg" -size "$size" gradient:
    make "progressive-$size.jpg" -size "$size" gradient: -interlace JPEG
    make "cmyk-$size.jpg" -size "$size" gradient: -colorspace CMYK
  ) &
done
# Animations: the canvas is the size, whatever the frames.
make animated.webp -size 320x240 xc:red -size 100x50 xc:blue -delay 10 -loop 0
make animated.gif -size 320x240 xc:red -size 100x50 xc:blue -delay 10 -loop 0
make wide-16000x3.webp -size 16000x3 xc:white -define webp:lossless=true
wait
# SVG, written by hand: the root's width and height in each absolute unit.
# Where identify differs from a browser, the browser's size is expected:
# "pt" is 1/72 inch, 96/72 pixels (identify takes it for a pixel), and a
# viewBox alone or a percentage gives no size (identify makes one up).
svg_cases='unitless 120 60 identify
pixels 120px 60px identify
inches 1in 0.5in identify
centimetres 2.54cm 1cm identify
millimetres 25.4mm 10mm identify
picas 6pc 3pc identify
rounded 10.5 20.4 identify
large 5000 3000 identify
points 72pt 36pt 96x48
percent 100% 50 none
viewbox - - none'
while read -r label width height expected; do
  size=
  [ "$width" = - ] || size=" width=\"$width\" height=\"$height\""
  printf '<?xml version="1.0" encoding="UTF-8"?>\n<!-- %s -->\n<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd">\n<svg xmlns="http://www.w3.org/2000/svg"%s viewBox="0 0 300 150"><rect width="10" height="10"/></svg>\n' \
    "$label" "$size" >"img/svg-$label.svg"
  echo "svg-$label.svg $expected" >>svg-expected.txt
done <<<"$svg_cases"

# A top-down BMP: the same file with the height negated.
cp img/image-640x480.bmp img/topdown-640x480.bmp
perl -e 'open my $f, "+<", $ARGV[0] or die; binmode $f; seek $f, 22, 0; read $f, my $h, 4;
         seek $f, 22, 0; print $f pack("l<", -unpack("l<", $h));' img/topdown-640x480.bmp

# Exif: a thumbnail in every photo, each orientation, with and without JFIF.
convert -size 160x120 gradient:yellow-black img/thumb.jpg 2>>convert.log
for base in baseline-640x480 progressive-1023x767 cmyk-300x200; do
  (
  for orientation in 1 2 3 4 5 6 7 8; do
    for jfif in kept removed; do
      name=exif-$base-o$orientation-$jfif.jpg
      cp "img/$base.jpg" "img/$name"
      drop=()
      [ $jfif = removed ] && drop=(-JFIF:all=)
      exiftool -q -q -overwrite_original "-ThumbnailImage<=img/thumb.jpg" \
        "-Orientation#=$orientation" "${drop[@]}" "img/$name" 2>>exiftool.log ||
        echo "exiftool could not write $name (see exiftool.log)" >>failures.log
    done
  done
  ) &
done
wait
rm img/thumb.jpg
if [ -s failures.log ]; then
  while read -r line; do fail "$line"; done <failures.log
fi
names=()
for path in img/*; do names+=("${path#img/}"); done

{
  echo '<html><body>'
  for name in "${names[@]}"; do echo "<IMG SRC=\"img/$name\" ALT=\"$name\">"; done
  echo '</body></html>'
} >page.src
unset WOXDEF
mkdir -p tmp
TEMP=$scratch/tmp "$wox" page.src page.htm </dev/null >wox.log 2>&1 || fail "wox failed on the page (see $scratch/wox.log)"

checked=0
for name in "${names[@]}"; do
  line=$(grep -F "SRC=\"img/$name\"" page.htm)
  got=$(sed -n 's/.* WIDTH="\([0-9]*\)" HEIGHT="\([0-9]*\)".*/\1 \2/p' <<<"$line")
  expected=$(identify -ping -format '%w %h\n' "img/$name[0]" 2>/dev/null | head -1)
  rule=$(awk -v n="$name" '$1 == n { print $2 }' svg-expected.txt)
  case $rule in
    none) expected= ; got=${got:-none} ;;
    *x*) expected=${rule/x/ } ;;
  esac
  [ "$rule" = none ] && expected=none
  case $name in
    exif-*-o[5678]-*) expected=$(awk '{ print $2, $1 }' <<<"$expected") ;;
  esac
  if [ -z "$expected" ]; then
    fail "identify cannot size $name"
  elif [ "$got" != "$expected" ]; then
    fail "$name: wox gives \"${got:-no size}\", identify \"$expected\""
  elif [ "$expected" = none ] &&
    ! grep -Fq "unable to determine image file \"img/$name\" dimensions" wox.log; then
    fail "$name: no size, but no warning either"
  fi
  checked=$((checked + 1))
done
# Each photo really carries a thumbnail and the orientation asked for.
for name in "${names[@]}"; do
  [[ $name == exif-* ]] || continue
  [ "$(exiftool -s3 -n -Orientation "img/$name")" = "$(sed 's/.*-o\([1-8]\).*/\1/' <<<"$name")" ] ||
    fail "$name does not hold the orientation its name gives"
  [ -n "$(exiftool -s3 -ThumbnailLength "img/$name")" ] || fail "$name has no thumbnail"
  # convert writes a JFIF segment, but not for CMYK, which has Adobe's.
  if [[ $name == *-kept.jpg && $name != *cmyk* ]]; then
    [ -n "$(exiftool -s3 -JFIFVersion "img/$name")" ] || fail "$name lost its JFIF segment"
  elif [ -n "$(exiftool -s3 -JFIFVersion "img/$name")" ]; then
    fail "$name still has a JFIF segment"
  fi
done

# The PNG and SVG files this machine's packages ship under /usr/share (a
# few thousand on Debian), one page for all. An SVG is held to the rules of
# the generated cases above, read from its root's own width and height: in
# pixels or an absolute unit other than points, identify's size is
# expected; with neither of them (a viewBox alone, which identify makes a
# size for), none; points (identify takes one for a pixel), percentages,
# font-relative units and roots written in ways this script does not parse
# are left out, so that the test holds whatever SVGs a machine ships.
svg_root_size() {
  head -c 65536 "$1" | tr '\n\r\t' '   ' | grep -o '<svg[^>]*>' | head -1 |
    grep -oE "[[:space:]](width|height)[[:space:]]*=[[:space:]]*(\"[^\"]*\"|'[^']*')" |
    sed -E "s/^[[:space:]]*(width|height)[[:space:]]*=[[:space:]]*[\"']([^\"']*)[\"']$/\1=\2/" |
    sort | tr '\n' ' '
}
absolute='[0-9]+(\.[0-9]+)?(px|in|cm|mm|pc)?'
find /usr/share -type f \( -name '*.png' -o -name '*.svg' \) -size -4M 2>/dev/null | sort |
  while read -r path; do
    [[ $path == *[\"\<\>\$\ ]* ]] && continue
    if [[ $path == *.svg ]]; then
      size=$(svg_root_size "$path")
      if [ -z "$size" ]; then
        echo "$path" >>system-nosize.txt
        continue
      fi
      [[ $size =~ ^height=$absolute\ width=$absolute\ $ ]] || continue
    fi
    echo "$path"
  done >system.txt
touch system-nosize.txt
shipped=0
if [ -s system.txt ]; then
  { echo '<html><body>'; sed 's/.*/<IMG SRC="&" ALT="x">/' system.txt; echo '</body></html>'; } >system.src
  TEMP=$scratch/tmp "$wox" system.src system.htm </dev/null >system.log 2>&1 ||
    fail "wox failed on the shipped images (see $scratch/system.log)"
  sed -n 's/.*SRC="\([^"]*\)" ALT="x" WIDTH="\([0-9]*\)" HEIGHT="\([0-9]*\)".*/\1|\2 \3/p' \
    system.htm | sort >system-wox.txt
  tr '\n' '\0' <system.txt | xargs -0 identify -ping -format '%i|%w %h\n' 2>/dev/null |
    awk -F'|' '!seen[$1]++' | sort >system-identify.txt
  shipped=$(wc -l <system-identify.txt)
  # Files identify cannot read (the broken samples some packages ship as
  # test data) have no size to compare with.
  cut -d'|' -f1 system-identify.txt >system-readable.txt
  awk -F'|' 'NR == FNR { readable[$0] = 1; next } readable[$1]' system-readable.txt \
    system-wox.txt >system-wox-readable.txt
  while read -r line; do
    fail "shipped image: wox and identify differ: $line"
  done < <(comm -3 system-wox-readable.txt system-identify.txt | head -20)
fi
if [ -s system-nosize.txt ]; then
  { echo '<html><body>'; sed 's/.*/<IMG SRC="&" ALT="x">/' system-nosize.txt; echo '</body></html>'; } >nosize.src
  TEMP=$scratch/tmp "$wox" nosize.src nosize.htm </dev/null >nosize.log 2>&1 ||
    fail "wox failed on the shipped SVGs without a size (see $scratch/nosize.log)"
  while read -r line; do
    fail "shipped SVG without width and height given a size: $line"
  done < <(grep -F ' WIDTH="' nosize.htm | head -20)
  shipped=$((shipped + $(wc -l <system-nosize.txt)))
fi

[ $status -eq 0 ] && echo "$checked generated images and $shipped shipped ones sized as identify sizes them"
exit $status
