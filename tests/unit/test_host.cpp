// The host layer: text and binary streams, '\' names, file status, temporary
// files, directories, commands and the console order.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/scratch.h"
#include "common/user.h"
#include "platform/console.h"
#include "platform/host.h"

namespace {

namespace fs = std::filesystem;

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadAllChars(HostStream* stream) {
  std::string text;
  for (int c; (c = HostGetChar(stream)) != HOST_EOF;) text += static_cast<char>(c);
  return text;
}

class HostTest : public ScratchDirectoryTest {
 protected:
  HostTest() : ScratchDirectoryTest("host") {}
};

TEST_F(HostTest, TextWriteStoresEveryLineEndAsCrLf) {
  HostStream* out = HostOpen("out.txt", "w");
  ASSERT_NE(out, nullptr);
  HostPutChar(out, 'a');
  HostPutChar(out, '\n');
  HostWrite(out, "b\n\nc", 4);
  EXPECT_EQ(HostFlush(out), 1);
  EXPECT_EQ(ReadBytes("out.txt"), "a\r\nb\r\n\r\nc");
  HostClose(out);

  HostStream* more = HostOpen("out.txt", "at");
  ASSERT_NE(more, nullptr);
  HostWrite(more, "\nd\n", 3);
  HostClose(more);
  EXPECT_EQ(ReadBytes("out.txt"), "a\r\nb\r\n\r\nc\r\nd\r\n");
}

TEST_F(HostTest, TextReadDropsCarriageReturnsAcrossBuffers) {
  // Far more than one buffer, so the dropping spans refills.
  std::string raw, expected;
  for (int i = 0; i < 40000; ++i) {
    raw += "x\r\n\r";
    expected += "x\n";
  }
  WriteBytes("in.txt", raw);
  HostStream* in = HostOpen("in.txt", "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(HostEndOfFile(in), 0);
  std::string text = ReadAllChars(in);
  EXPECT_EQ(text.size(), expected.size());
  EXPECT_TRUE(text == expected);  // a diff of such texts would be unreadable
  EXPECT_EQ(HostEndOfFile(in), 1);
  HostClose(in);
}

TEST_F(HostTest, CtrlZEndsTextReadingForGood) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const Case cases[] = {
      {std::string("ab\r\nc\x1A") + "after\n", "ab\nc"},
      {std::string("\x1A") + "all hidden", ""},
      {std::string(70000, 'y') + "\x1A" + "zz", std::string(70000, 'y')},
  };
  for (const Case& c : cases) {
    WriteBytes("z.txt", c.raw);
    HostStream* in = HostOpen("z.txt", "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAllChars(in), c.expected);
    EXPECT_EQ(HostEndOfFile(in), 1);
    EXPECT_EQ(HostGetChar(in), HOST_EOF);
    HostClose(in);
  }
}

TEST_F(HostTest, BinaryReadKeepsBytesAndSeeks) {
  std::string raw;
  for (int i = 0; i < 300; ++i) raw += static_cast<char>(i % 256);
  WriteBytes("b.bin", raw);
  HostStream* in = HostOpen("b.bin", "rb");
  ASSERT_NE(in, nullptr);
  unsigned char block[16];
  ASSERT_EQ(HostRead(in, block, 14), 14u);
  for (int i = 0; i < 14; ++i) EXPECT_EQ(block[i], i) << i;  // 13 and 26 pass
  EXPECT_EQ(HostGetChar(in), 14);
  // The current position counts the bytes still waiting in the buffer.
  EXPECT_EQ(HostSeek(in, 0, HOST_SEEK_CUR), 1);
  EXPECT_EQ(HostGetChar(in), 15);
  EXPECT_EQ(HostSeek(in, 200, HOST_SEEK_SET), 1);
  EXPECT_EQ(HostGetChar(in), 200);
  EXPECT_EQ(HostSeek(in, 5, HOST_SEEK_CUR), 1);
  EXPECT_EQ(HostGetChar(in), 206);
  EXPECT_EQ(HostSeek(in, -100, HOST_SEEK_CUR), 1);
  EXPECT_EQ(HostGetChar(in), 107);
  EXPECT_EQ(HostSeek(in, -1, HOST_SEEK_SET), 0);
  EXPECT_EQ(HostGetChar(in), 108);

  EXPECT_EQ(HostSeek(in, 296, HOST_SEEK_SET), 1);
  EXPECT_EQ(HostRead(in, block, 16), 4u);
  EXPECT_EQ(block[3], 299 % 256);
  EXPECT_EQ(HostEndOfFile(in), 1);
  EXPECT_EQ(HostSeek(in, 0, HOST_SEEK_SET), 1);
  EXPECT_EQ(HostEndOfFile(in), 0);
  EXPECT_EQ(HostGetChar(in), 0);
  HostClose(in);
}

TEST_F(HostTest, BinaryReadOfLargeBlocks) {
  std::string raw;
  for (int i = 0; i < 200000; ++i) raw += static_cast<char>((i * 7) % 251);
  WriteBytes("big.bin", raw);
  HostStream* in = HostOpen("big.bin", "rb");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(HostGetChar(in), static_cast<unsigned char>(raw[0]));
  std::string block(150000, '\0');
  ASSERT_EQ(HostRead(in, block.data(), block.size()), block.size());
  EXPECT_EQ(block, raw.substr(1, 150000));
  EXPECT_EQ(HostSeek(in, -3, HOST_SEEK_CUR), 1);
  EXPECT_EQ(HostGetChar(in), static_cast<unsigned char>(raw[149998]));
  // Back to where the first buffer's bytes were, and on across its end.
  EXPECT_EQ(HostSeek(in, 65530, HOST_SEEK_SET), 1);
  ASSERT_EQ(HostRead(in, block.data(), 12), 12u);
  EXPECT_EQ(block.substr(0, 12), raw.substr(65530, 12));
  EXPECT_EQ(HostSeek(in, 199999, HOST_SEEK_SET), 1);
  EXPECT_EQ(HostGetChar(in), static_cast<unsigned char>(raw[199999]));
  EXPECT_EQ(HostGetChar(in), HOST_EOF);
  EXPECT_EQ(HostSeek(in, 199998, HOST_SEEK_SET), 1);
  EXPECT_EQ(HostGetChar(in), static_cast<unsigned char>(raw[199998]));
  HostClose(in);
}

TEST_F(HostTest, BackslashAndSlashNameTheSameFile) {
  fs::create_directory("inc");
  HostStream* out = HostOpen("inc\\footer.inc", "w");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "hello", 5);
  HostClose(out);
  EXPECT_EQ(ReadBytes("inc/footer.inc"), "hello");

  HostStream* in = HostOpen("inc/footer.inc", "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadAllChars(in), "hello");
  HostClose(in);

  HostFileStatus status{};
  ASSERT_EQ(HostFileStatusOf("inc\\footer.inc", &status), 1);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(HostRemove("inc\\footer.inc"), 1);
  EXPECT_EQ(HostFileStatusOf("inc/footer.inc", &status), 0);
  EXPECT_EQ(HostRemove("inc\\footer.inc"), 0);
}

TEST_F(HostTest, OpenFailsForMissingFilesBadModesAndOverlongNames) {
  WriteBytes("there.txt", "x");
  EXPECT_EQ(HostOpen("missing.txt", "r"), nullptr);
  EXPECT_EQ(HostOpen("there.txt", "r+"), nullptr);
  EXPECT_EQ(HostOpen(std::string(5000, 'n').c_str(), "w"), nullptr);
}

TEST_F(HostTest, FileStatusGivesSizeAndModificationTime) {
  WriteBytes("s.txt", "12345");
  const struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, "s.txt", times, 0), 0);
  HostFileStatus status{};
  ASSERT_EQ(HostFileStatusOf("s.txt", &status), 1);
  EXPECT_EQ(status.size, 5u);
  EXPECT_EQ(status.modified, 1000000000);
}

TEST_F(HostTest, TempFilesAreNewFilesWithThePrefix) {
  fs::create_directory("tmp");
  struct Case {
    const char* directory;
    std::string start;  // of the stored name
    fs::path where;     // the directory the file lands in
  };
  const Case cases[] = {
      {".", "wox", "."},
      {"", "wox", "."},
      {".\\", "wox", "."},
      {"tmp", "tmp\\wox", "tmp"},
      {"tmp\\", "tmp\\wox", "tmp"},
      {"tmp/", "tmp\\wox", "tmp"},
  };
  for (const Case& c : cases) {
    char first[64], second[64];
    int firstDescriptor = HostCreateTempFile(c.directory, "wox", first, sizeof first);
    int secondDescriptor = HostCreateTempFile(c.directory, "wox", second, sizeof second);
    ASSERT_GE(firstDescriptor, 0) << c.directory;
    ASSERT_GE(secondDescriptor, 0) << c.directory;
    EXPECT_NE(std::string(first), std::string(second));
    for (std::string name : {first, second}) {
      EXPECT_EQ(name.rfind(c.start, 0), 0u) << name;
      EXPECT_EQ(name.size(), c.start.size() + 6) << name;
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      name = name.substr(name.rfind('\\') + 1);  // npos + 1 keeps it whole
      std::string onDisk = (c.where / name).string();
      struct stat info;
      ASSERT_EQ(stat(onDisk.c_str(), &info), 0) << onDisk;
      EXPECT_EQ(info.st_mode & 0777, 0600u);
      EXPECT_EQ(info.st_size, 0);
    }
    HostRemoveTemp(first, firstDescriptor);
    HostRemoveTemp(second, secondDescriptor);
  }
  EXPECT_TRUE(fs::is_empty("tmp"));
}

TEST_F(HostTest, TempFileNameThatDoesNotFitLeavesNoFile) {
  fs::create_directory("tmp");
  char name[12];  // "tmp\wox" and six more: 13 characters
  EXPECT_EQ(HostCreateTempFile("tmp", "wox", name, sizeof name), -1);
  EXPECT_TRUE(fs::is_empty("tmp"));
  EXPECT_EQ(HostCreateTempFile("missing-dir", "wox", name, sizeof name), -1);
}

// A temporary file is reached through the descriptor of its creation only:
// a file put in its place under its name is neither read nor deleted.
TEST_F(HostTest, TempFileIsReadThroughItsDescriptorNotItsName) {
  char name[64];
  int descriptor = HostCreateTempFile(".", "wox", name, sizeof name);
  ASSERT_GE(descriptor, 0);
  HostStream* out = HostOpenTemp(descriptor, "w");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "body\n", 5);
  HostClose(out);
  ASSERT_EQ(unlink(name), 0);
  WriteBytes(name, "impostor");
  for (int pass = 0; pass < 2; ++pass) {  // every replay reads from the start
    HostStream* in = HostOpenTemp(descriptor, "r");
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(ReadAllChars(in), "body\n");
    HostClose(in);
  }
  // A stream open over the file reads on after the file is removed.
  HostStream* in = HostOpenTemp(descriptor, "r");
  ASSERT_NE(in, nullptr);
  HostRemoveTemp(name, descriptor);
  EXPECT_EQ(ReadAllChars(in), "body\n");
  HostClose(in);
  EXPECT_EQ(ReadBytes(name), "impostor");
}

TEST_F(HostTest, ReadingRefusesWhatIsNotARegularFile) {
  fs::create_directory("dir");
  ASSERT_EQ(mkfifo("fifo", 0600), 0);  // opening it must not wait for a writer
  for (const char* path : {"dir", "fifo", "/dev/null", "/dev/zero"}) {
    for (const char* mode : {"r", "rb"}) {
      EXPECT_EQ(HostOpen(path, mode), nullptr) << path << " " << mode;
    }
  }
}

// An output is written beside its file and replaces it only when complete;
// until then readers see the old text.
TEST_F(HostTest, OutputReplacesItsFileOnlyWhenComplete) {
  WriteBytes("page.htm", "old");
  ASSERT_EQ(chmod("page.htm", 0640), 0);
  HostStream* out = HostCreateOutput("page.htm");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "new\n", 4);
  HostFlush(out);
  EXPECT_EQ(ReadBytes("page.htm"), "old");
  int error = -1;
  EXPECT_EQ(HostCloseOutput(out, 1, 0, &error), 1);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadBytes("page.htm"), "new\r\n");
  struct stat info;
  ASSERT_EQ(stat("page.htm", &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  // Nothing but the page is left in the directory.
  std::string entries;
  for (const auto& entry : fs::directory_iterator(".")) entries += entry.path().filename().string();
  EXPECT_EQ(entries, "page.htm");
}

ino_t InodeOf(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 ? info.st_ino : 0;
}

void WritePage(const std::string& bytes) {
  HostStream* out = HostCreateOutput("page.htm");
  ASSERT_NE(out, nullptr);
  HostWrite(out, bytes.data(), bytes.size());
  int error = -1;
  EXPECT_EQ(HostCloseOutput(out, 1, 0, &error), 1);
  EXPECT_EQ(error, 0);
}

// A page whose bytes are those of the file in its place keeps that file;
// one byte changed anywhere (in the first, a middle or the last chunk it is
// compared by, or where two chunks meet), or a file a byte shorter or
// longer, is replaced. The page is longer than a few chunks and holds no
// line end, so that its bytes are the file's.
TEST_F(HostTest, AnOutputKeepsTheFileOfItsBytesAndReplacesAnyOther) {
  std::string page(200000, ' ');
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<char>('a' + i % 26);
  WriteBytes("page.htm", page);
  ino_t kept = InodeOf("page.htm");
  WritePage(page);
  EXPECT_EQ(InodeOf("page.htm"), kept);
  EXPECT_EQ(ReadBytes("page.htm"), page);
  std::string others[] = {page.substr(0, page.size() - 1), page + "z"};
  for (size_t at : {size_t{0}, size_t{16383}, size_t{16384}, size_t{65535}, size_t{65536},
                    size_t{131079}, page.size() - 1}) {
    std::string other = page;
    other[at] = '#';
    WriteBytes("page.htm", other);
    ino_t old = InodeOf("page.htm");
    WritePage(page);
    EXPECT_NE(InodeOf("page.htm"), old) << "byte " << at;
    EXPECT_EQ(ReadBytes("page.htm"), page) << "byte " << at;
  }
  for (const std::string& other : others) {
    WriteBytes("page.htm", other);
    ino_t old = InodeOf("page.htm");
    WritePage(page);
    EXPECT_NE(InodeOf("page.htm"), old) << other.size() << " bytes";
    EXPECT_EQ(ReadBytes("page.htm"), page) << other.size() << " bytes";
  }
  // An empty page over an empty file keeps it too.
  WriteBytes("page.htm", "");
  kept = InodeOf("page.htm");
  WritePage("");
  EXPECT_EQ(InodeOf("page.htm"), kept);
  EXPECT_EQ(ReadBytes("page.htm"), "");
}

TEST_F(HostTest, IncompleteOutputIsDroppedOrKept) {
  // Dropped, the last good page stays; kept, the part takes its place.
  for (int keepPartial : {0, 1}) {
    WriteBytes("page.htm", "old");
    HostStream* out = HostCreateOutput("page.htm");
    ASSERT_NE(out, nullptr);
    HostWrite(out, "part", 4);
    EXPECT_EQ(HostCloseOutput(out, 0, keepPartial, nullptr), 0);
    EXPECT_EQ(ReadBytes("page.htm"), keepPartial ? "part" : "old");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  }
}

// A symlink stays a link: its target is replaced. A device is written
// directly and is never deleted, even when the output fails.
TEST_F(HostTest, OutputThroughASymlinkOrToADevice) {
  fs::create_directory("site");
  WriteBytes("site/page.htm", "old");
  fs::create_symlink("site/page.htm", "link.htm");
  HostStream* out = HostCreateOutput("link.htm");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "new", 3);
  EXPECT_EQ(HostCloseOutput(out, 1, 0, nullptr), 1);
  EXPECT_TRUE(fs::is_symlink("link.htm"));
  EXPECT_EQ(ReadBytes("site/page.htm"), "new");

  out = HostCreateOutput("/dev/null");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "text", 4);
  EXPECT_EQ(HostCloseOutput(out, 0, 0, nullptr), 0);
  EXPECT_TRUE(fs::exists("/dev/null"));
}

// A page its user may not write is not replaced by a rename either: no
// output is made, the page stays and nothing is left beside it. "" when so.
std::string CheckUnwritablePageIsLeftAlone() {
  WriteBytes("page.htm", "old");
  if (chmod("page.htm", 0444) != 0) return std::string("chmod: ") + std::strerror(errno);
  // An output made here is not closed: closing it would replace or delete
  // the page, and the scratch directory goes anyway.
  if (HostCreateOutput("page.htm") != nullptr) return "an output was made over the page";
  if (ReadBytes("page.htm") != "old") return "the page changed";
  auto entries = std::distance(fs::directory_iterator("."), fs::directory_iterator());
  if (entries != 1) return std::to_string(entries - 1) + " files were left beside the page";
  return "";
}

// Root may write any file, so as root the check runs as nobody, over the
// scratch directory given to that user.
TEST_F(HostTest, OutputThatMayNotBeWrittenIsLeftAlone) {
  if (geteuid() != 0) {
    EXPECT_EQ(CheckUnwritablePageIsLeftAlone(), "");
    return;
  }
  OrdinaryUser nobody;
  std::string why;
  if (!FindUser("nobody", &nobody, &why) || !GiveTreeTo(dir_.string(), nobody, &why)) {
    GTEST_SKIP() << "running as root, for whom every file is writable, and cannot run as "
                    "nobody instead: "
                 << why;
  }
  EXPECT_EQ(RunAsUser(nobody, CheckUnwritablePageIsLeftAlone), "");
}

TEST_F(HostTest, WriteErrorsAreReportedWithTheirReason) {
  fs::create_symlink("/dev/full", "full.htm");
  HostStream* out = HostCreateOutput("full.htm");
  ASSERT_NE(out, nullptr);
  HostWrite(out, "text", 4);
  int error = 0;
  EXPECT_EQ(HostCloseOutput(out, 1, 0, &error), 0);
  EXPECT_EQ(error, ENOSPC);
  EXPECT_TRUE(fs::is_symlink("full.htm"));
}

TEST_F(HostTest, AnInputIsKnownAsTheOutputsFile) {
  WriteBytes("a.src", "source");
  ASSERT_EQ(link("a.src", "hard.htm"), 0);
  HostStream* in = HostOpen("a.src", "r");
  HostStream* other = HostCreateOutput("b.htm");
  HostStream* same = HostCreateOutput("hard.htm");
  ASSERT_TRUE(in && other && same);
  EXPECT_EQ(HostIsOutputOf(in, other), 0);
  EXPECT_EQ(HostIsOutputOf(in, same), 1);
  HostClose(in);
  // An output whose file is an input is never put in place nor deleted.
  HostWrite(same, "x", 1);
  EXPECT_EQ(HostCloseOutput(same, 0, 0, nullptr), 0);
  EXPECT_EQ(HostCloseOutput(other, 0, 0, nullptr), 0);
  EXPECT_EQ(ReadBytes("a.src"), "source");
  EXPECT_EQ(ReadBytes("hard.htm"), "source");
}

TEST_F(HostTest, CurrentDirectoryInTheHostsForm) {
  fs::create_directory("sub");
  ASSERT_EQ(HostChangeDirectory("sub"), 1);
  char here[4096];
  ASSERT_EQ(HostGetCurrentDirectory(here, sizeof here), 1);
  std::string text = here;
  EXPECT_EQ(text.find('\\'), std::string::npos) << text;
  EXPECT_EQ(text, fs::current_path().string());
  EXPECT_EQ(fs::current_path().filename(), "sub");
  // The directory wox keeps follows every change, and a refused change.
  char absolute[4096];
  ASSERT_EQ(HostAbsolutePath("x", absolute, sizeof absolute), 1);
  EXPECT_EQ(std::string(absolute), (fs::current_path() / "x").string());
  ASSERT_EQ(HostChangeDirectory(".."), 1);
  ASSERT_EQ(HostAbsolutePath("x", absolute, sizeof absolute), 1);
  EXPECT_EQ(std::string(absolute), (fs::current_path() / "x").string());
  EXPECT_EQ(fs::current_path(), dir_);
  EXPECT_EQ(HostChangeDirectory("no\\such"), 0);
  ASSERT_EQ(HostGetCurrentDirectory(here, sizeof here), 1);
  EXPECT_EQ(std::string(here), dir_.string());
}

TEST_F(HostTest, RunCommandGivesTheExitStatus) {
  struct Case {
    const char* command;
    int status;
  };
  const Case cases[] = {
      {"true", 0},
      {"exit 3", 3},
      {"kill -9 $$", 128 + 9},
      {"echo made > made.txt", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(HostRunCommand(c.command), c.status) << c.command;
  EXPECT_EQ(ReadBytes("made.txt"), "made\n");
}

// With a descriptor, the output of every part of the command line goes to it.
TEST_F(HostTest, RunCommandWritesItsOutputToTheDescriptor) {
  char name[64];
  int descriptor = HostCreateTempFile(".", "wox", name, sizeof name);
  ASSERT_GE(descriptor, 0);
  EXPECT_EQ(HostRunCommand("echo one; echo two", descriptor), 0);
  HostStream* in = HostOpenTemp(descriptor, "r");
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(ReadAllChars(in), "one\ntwo\n");
  HostClose(in);
  HostRemoveTemp(name, descriptor);
  EXPECT_FALSE(fs::exists(name));
}

TEST_F(HostTest, ConsoleIsFlushedBeforeACommandRuns) {
  std::fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  FILE* capture = std::fopen("console.txt", "w");
  ASSERT_NE(capture, nullptr);
  dup2(fileno(capture), STDOUT_FILENO);
  HostPrint("%s %d\n", "first", 1);
  HostRunCommand("echo second");
  HostPrintText("third\n", 6);
  HostConsoleFlush();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::fclose(capture);
  EXPECT_EQ(ReadBytes("console.txt"), "first 1\nsecond\nthird\n");
}

}  // namespace
