// Content types, validators and the script's place in a page.
#include "serve/content.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "support/strings.h"

// Works out what a response says about a file: a content type from its name, a validator from its
// identity and times, HTTP dates in both directions, and the offset where a script tag belongs in
// a page. The functions share only constant tables, so they can be called in any order. The type
// and page checks both go through ExtensionOf, and the two date directions use a matching pair of
// day-count conversions. Only the search for the script's place reads a file, with pread, so the
// descriptor's own position does not move.
struct ContentType {
  const char* extension;
  const char* type;
};

static constexpr ContentType CONTENT_TYPES[] = {
    {"htm", "text/html"},       {"html", "text/html"},      {"css", "text/css"},
    {"js", "text/javascript"},  {"mjs", "text/javascript"}, {"json", "application/json"},
    {"txt", "text/plain"},      {"svg", "image/svg+xml"},   {"gif", "image/gif"},
    {"png", "image/png"},       {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
    {"webp", "image/webp"},     {"avif", "image/avif"},     {"bmp", "image/bmp"},
    {"heic", "image/heic"},     {"heif", "image/heif"},     {"ico", "image/vnd.microsoft.icon"},
    {"woff", "font/woff"},      {"woff2", "font/woff2"},    {"pdf", "application/pdf"},
    {"xml", "application/xml"},
};

static constexpr const char* UNKNOWN_TYPE = "application/octet-stream";

// The extension after the last dot of the last part; none when it has none.
static const char* ExtensionOf(const char* name) {
  const char* slash = std::strrchr(name, '/');
  const char* base = slash ? slash + 1 : name;
  const char* dot = std::strrchr(base, '.');
  // A dot that opens the base name starts no extension: ".html" has none, while "a.tar.gz" gives
  // "gz". Looking only at the base keeps a dot in a directory's name out of it.
  return dot && dot != base ? dot + 1 : nullptr;
}

const char* ContentTypeOf(const char* name) {
  const char* extension = ExtensionOf(name);
  if (extension == nullptr) return UNKNOWN_TYPE;
  for (const ContentType& entry : CONTENT_TYPES) {
    if (NamesEqual(extension, entry.extension)) return entry.type;
  }
  return UNKNOWN_TYPE;
}

bool IsPageName(const char* name) {
  const char* extension = ExtensionOf(name);
  return extension != nullptr && (NamesEqual(extension, "htm") || NamesEqual(extension, "html"));
}

void MakeEtag(uint64_t device, uint64_t inode, uint64_t size, int64_t modified,
              uint32_t scriptVersion, char etag[ETAG_SIZE]) {
  // At most 78 characters are written in all: two quotes, four numbers of up to 16 digits, three
  // dashes, and a dash with 8 digits for the script. So n stays below ETAG_SIZE and the
  // subtractions below cannot wrap.
  int n = std::snprintf(etag, ETAG_SIZE, "\"%" PRIx64 "-%" PRIx64 "-%" PRIx64 "-%" PRIx64, device,
                        inode, size, static_cast<uint64_t>(modified));
  if (scriptVersion != 0) {
    n += std::snprintf(etag + n, ETAG_SIZE - static_cast<size_t>(n), "-%" PRIx32, scriptVersion);
  }
  std::snprintf(etag + n, ETAG_SIZE - static_cast<size_t>(n), "\"");
}

static bool IsListBlank(char c) { return c == ' ' || c == '\t' || c == ','; }

bool EtagMatches(const char* ifNoneMatch, const char* etag) {
  if (ifNoneMatch == nullptr) return false;
  size_t length = std::strlen(etag);
  const char* p = ifNoneMatch;
  for (;;) {
    while (IsListBlank(*p)) ++p;
    // Reached after the last entry too, and at once for an empty or blank list.
    if (*p == '\0') return false;
    if (*p == '*') return true;
    if (p[0] == 'W' && p[1] == '/') p += 2;
    // Entries are split at commas without regard to quotes, which works because the tags MakeEtag
    // writes hold only hex digits, dashes and their quotes.
    const char* start = p;
    while (*p != '\0' && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    // The quotes are part of the comparison, and the length is compared first so that a tag which
    // merely begins like this one does not match.
    if (static_cast<size_t>(end - start) == length && std::memcmp(start, etag, length) == 0) {
      return true;
    }
  }
}

// Starts on Thursday because day 0, 1970-01-01, was one; the day count modulo 7 is then the index.
static constexpr const char* DAY_NAMES[] = {"Thu", "Fri", "Sat", "Sun", "Mon", "Tue", "Wed"};
static constexpr const char* MONTH_NAMES[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr int64_t SECONDS_PER_DAY = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and
// back: counted in eras of 400 years, each 146097 days long, with years
// taken from March so that the leap day comes last.
static int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  year -= month <= 2;
  // Division truncates toward zero, so a negative year is moved down first: January of year 0
  // counts as year -1, which must give era -1 and year 399 of it, not era 0.
  int64_t era = (year >= 0 ? year : year - 399) / 400;
  auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 0, 31, 61, 92
  // and so on.
  unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 719468 is the number of days from 0000-03-01 to 1970-01-01. That date is taken as year 369 of
  // era 4, day 306, so 4 * 146097 + 135080 - 719468 gives 0.
  return era * 146097 + static_cast<int64_t>(dayOfEra) - 719468;
}

static void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes the leap days out before dividing by 365. The last term matters only on the era's final
  // day: 146096 - 100 + 4 - 1 is 145999, year 399, where 146000 would give year 400.
  unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Undoes the month formula of DaysFromCivil: 0 is March and 11 is February.
  unsigned shifted = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  *month = shifted < 10 ? shifted + 3 : shifted - 9;
  *year = static_cast<int64_t>(yearOfEra) + era * 400 + (*month <= 2);
}

// The dates HTTP can write: years 0000 to 9999.
constexpr int64_t LATEST_DATE = 253402300799;    // 9999-12-31 23:59:59
constexpr int64_t EARLIEST_DATE = -62167219200;  // 0000-01-01 00:00:00

void FormatHttpDate(int64_t seconds, char date[HTTP_DATE_SIZE]) {
  // Clamping keeps the year at four digits, so the text is exactly the 29 characters ParseHttpDate
  // accepts.
  if (seconds > LATEST_DATE) seconds = LATEST_DATE;
  if (seconds < EARLIEST_DATE) seconds = EARLIEST_DATE;
  // Rounds down before 1970 as well, so that rest stays within 0 to 86399: second -1 gives day -1
  // and rest 86399, which is 23:59:59.
  int64_t days = seconds >= 0 ? seconds / SECONDS_PER_DAY : (seconds + 1) / SECONDS_PER_DAY - 1;
  int64_t rest = seconds - days * SECONDS_PER_DAY;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days, &year, &month, &day);
  int64_t weekday = days % 7;
  // The remainder of a negative day count is negative: day -1 gives -1, then 6, Wednesday.
  if (weekday < 0) weekday += 7;
  // Formatted with room to spare, which the clamped year never needs.
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", DAY_NAMES[weekday], day,
                MONTH_NAMES[month - 1], static_cast<int>(year), static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  StringCopy(date, text, HTTP_DATE_SIZE);
}

// The number of exactly count digits at text; -1 when they are not digits.
static int ReadDigits(const char* text, unsigned count) {
  int value = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// Case counts here, and 0 stands for a name that is not in the table; the caller rejects it.
static int MonthOf(const char* text) {
  for (int i = 0; i < 12; ++i) {
    if (std::strncmp(text, MONTH_NAMES[i], 3) == 0) return i + 1;
  }
  return 0;
}

int ParseHttpDate(const char* text, int64_t* seconds) {
  // "Sun, 06 Nov 1994 08:49:37 GMT": the fields at fixed places.
  if (text == nullptr || std::strlen(text) != HTTP_DATE_SIZE - 1) return 0;
  // The length was checked first, so every fixed index here and below lies inside the text.
  if (text[3] != ',' || text[4] != ' ' || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || std::strcmp(text + 25, " GMT") != 0) {
    return 0;
  }
  int day = ReadDigits(text + 5, 2);
  int month = MonthOf(text + 8);
  int year = ReadDigits(text + 12, 4);
  int hour = ReadDigits(text + 17, 2);
  int minute = ReadDigits(text + 20, 2);
  int second = ReadDigits(text + 23, 2);
  // The -1 of ReadDigits fails these same range checks. Second 60 is let through for a leap second
  // and counts as the first second of the next minute.
  if (day < 1 || day > 31 || month == 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 ||
      minute > 59 || second < 0 || second > 60) {
    return 0;
  }
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  *seconds = days * SECONDS_PER_DAY + hour * 3600 + minute * 60 + second;
  return 1;
}

// The page is read backwards in pieces of this size, each with the end
// tag's length less one from the piece after it, so that a tag across two
// pieces is found.
constexpr size_t SCAN_PIECE = 16384;
constexpr char BODY_END[] = "</body>";
constexpr size_t BODY_END_LENGTH = sizeof BODY_END - 1;

// The offset of the last end tag in the bytes, or -1.
static long LastBodyEnd(const char* bytes, size_t length) {
  // i is where a candidate ends, and it moves down, so the first match is the last tag. Fewer than
  // 7 bytes skip the loop, and i stops before it could wrap below 0.
  for (size_t i = length; i >= BODY_END_LENGTH; --i) {
    const char* candidate = bytes + i - BODY_END_LENGTH;
    if (candidate[0] == '<' && NamesEqualN(candidate, BODY_END, BODY_END_LENGTH)) {
      return static_cast<long>(i - BODY_END_LENGTH);
    }
  }
  return -1;
}

static bool ReadAt(int fd, char* bytes, size_t length, uint64_t offset) {
  while (length > 0) {
    ssize_t n = pread(fd, bytes, length, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file ends before the size the caller gave, so it counts as a
    // failure instead of looping forever.
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

int FindScriptPlace(int fd, uint64_t size, uint64_t* offset) {
  char piece[SCAN_PIECE + BODY_END_LENGTH - 1];
  uint64_t end = size;
  while (end > 0) {
    uint64_t start = end > SCAN_PIECE ? end - SCAN_PIECE : 0;
    // Reaches 6 bytes into the piece already searched, but not past the file. For a size of 20000
    // the pieces are 3616 to 20000, then 0 to 3622, so a tag that starts at 3612 is whole in the
    // second.
    uint64_t stop = end + BODY_END_LENGTH - 1 < size ? end + BODY_END_LENGTH - 1 : size;
    auto length = static_cast<size_t>(stop - start);
    if (!ReadAt(fd, piece, length, start)) return 0;
    long found = LastBodyEnd(piece, length);
    if (found >= 0) {
      *offset = start + static_cast<uint64_t>(found);
      return 1;
    }
    end = start;
  }
  *offset = size;
  // An empty file ends here as well, with offset 0.
  return 1;
}
