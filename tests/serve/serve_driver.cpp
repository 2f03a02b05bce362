// The development server on its own, for the tests: serves ROOT on
// 127.0.0.1:PORT and takes the calls the watch loop would make from
// standard input, one command a line, answering "ok" after each.
//   wox_serve_driver ROOT PORT      (PORT 0: any free port)
// prints "serving http://127.0.0.1:N/" once it listens, or the reason it
// cannot on the same standard output, and exits 1. Commands:
//   notify NAME...   the changed files, absolute, between blanks (none:
//                    everything changed)
//   errors TEXT      the build's errors, to the end of the line; the two
//                    characters \n stand for a line end
//   clear            the build is good again
//   quit             closes the server and ends (so does the end of input)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "serve/server.h"

namespace {

constexpr size_t REASON_SIZE = 512;

bool StartsWith(const std::string& line, const char* word) {
  size_t length = std::strlen(word);
  return line.compare(0, length, word) == 0 && (line.size() == length || line[length] == ' ');
}

std::string Rest(const std::string& line, const char* word) {
  size_t length = std::strlen(word);
  return line.size() > length ? line.substr(length + 1) : std::string();
}

void Notify(DevServer* server, const std::string& names) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < names.size()) {
    size_t end = names.find(' ', at);
    if (end == std::string::npos) end = names.size();
    if (end > at) words.push_back(names.substr(at, end - at));
    at = end + 1;
  }
  std::vector<const char*> pointers;
  for (const std::string& word : words) pointers.push_back(word.c_str());
  NotifyDevServer(server, pointers.data(), pointers.size());
}

void SetErrors(DevServer* server, const std::string& escaped) {
  std::string text;
  for (size_t i = 0; i < escaped.size(); ++i) {
    if (escaped[i] == '\\' && i + 1 < escaped.size() && escaped[i + 1] == 'n') {
      text += '\n';
      ++i;
    } else {
      text += escaped[i];
    }
  }
  SetDevServerErrors(server, text.data(), text.size());
}

// One command; false once the driver is to end.
bool Run(DevServer* server, const std::string& line) {
  if (line == "quit") return false;
  if (StartsWith(line, "notify")) {
    Notify(server, Rest(line, "notify"));
  } else if (StartsWith(line, "errors")) {
    SetErrors(server, Rest(line, "errors"));
  } else if (line == "clear") {
    SetDevServerErrors(server, "", 0);
  } else {
    std::printf("unknown command: %s\n", line.c_str());
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: wox_serve_driver ROOT PORT\n");
    return 2;
  }
  char* end = nullptr;
  unsigned long port = std::strtoul(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || port > 65535) {
    std::fprintf(stderr, "wox_serve_driver: not a port: %s\n", argv[2]);
    return 2;
  }
  DevServer* server = nullptr;
  uint16_t bound = 0;
  char why[REASON_SIZE];
  if (!OpenDevServer(&server, argv[1], static_cast<uint16_t>(port), &bound, why, sizeof why)) {
    std::printf("%s\n", why);
    std::fflush(stdout);
    return 1;
  }
  std::printf("serving http://127.0.0.1:%u/\n", static_cast<unsigned>(bound));
  std::fflush(stdout);

  char* buffer = nullptr;
  size_t size = 0;
  ssize_t length;
  while ((length = getline(&buffer, &size, stdin)) >= 0) {
    std::string line(buffer, static_cast<size_t>(length));
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!Run(server, line)) break;
    std::printf("ok\n");
    std::fflush(stdout);
  }
  std::free(buffer);
  // The server is closed before "quit" is answered: once the caller reads
  // the answer, the port is free.
  CloseDevServer(server);
  if (length >= 0) {
    std::printf("ok\n");
    std::fflush(stdout);
  }
  return 0;
}
