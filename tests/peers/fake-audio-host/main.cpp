// A stand-in for velsor-audio-host, driven by its environment, for the client's tests.
//   VELSOR_FAKE_HOST_ARGS   a file that receives the arguments, one a line
//   VELSOR_FAKE_HOST_STARTS a file that gains a line for each start: its arguments, spaced
//   VELSOR_FAKE_HOST_SCRIPT steps separated by ';':
//     out:HEX         write these bytes to standard output
//     outloop:HEX     write these bytes to standard output every 10 ms, for ever
//     outsize:N       write a JSON array of exactly N bytes ("[", blanks, "]")
//     err:TEXT        write TEXT and a line feed to standard error ("\x.." escapes allowed)
//     closeout        close standard output (its reader sees its end before what follows)
//     sleep:MS        sleep
//     exit:N          exit with code N
// After the last step it exits with code 0.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

void write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::exit(0);  // the reader is gone
    done += static_cast<std::size_t>(n);
  }
}

std::string from_hex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x') {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 2, 2), nullptr, 16)));
      i += 3;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* path = std::getenv("VELSOR_FAKE_HOST_ARGS")) {
    std::ofstream args(path);
    for (int i = 1; i < argc; ++i) args << argv[i] << '\n';
  }
  if (const char* path = std::getenv("VELSOR_FAKE_HOST_STARTS")) {
    std::ofstream starts(path, std::ios::app);
    for (int i = 1; i < argc; ++i) starts << (i > 1 ? " " : "") << argv[i];
    starts << '\n';
  }
  const char* script = std::getenv("VELSOR_FAKE_HOST_SCRIPT");
  std::string rest = script != nullptr ? script : "";
  while (!rest.empty()) {
    const auto end = rest.find(';');
    const std::string step = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    const auto colon = step.find(':');
    const std::string verb = step.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : step.substr(colon + 1);
    if (verb == "out") {
      write_all(1, from_hex(value));
    } else if (verb == "outloop") {
      const std::string bytes = from_hex(value);
      for (;;) {
        write_all(1, bytes);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else if (verb == "outsize") {
      const std::size_t n = std::stoul(value);
      write_all(1, "[" + std::string(n - 2, ' ') + "]");
    } else if (verb == "closeout") {
      ::close(1);
    } else if (verb == "err") {
      write_all(2, unescape(value) + "\n");
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(value)));
    } else if (verb == "exit") {
      return std::atoi(value.c_str());
    }
  }
  return 0;
}
