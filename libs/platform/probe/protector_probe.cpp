// A copy of the program's start as far as its data-protection key, for the tests of copies that
// start at once: velsor_protector_probe KEY_DIR SETTINGS_DIR OUT_FILE START_FD. It waits until
// START_FD reaches its end (the test closes it once every copy runs), looks the key up in the
// Secret Service of the session bus, and writes the blob of "copy" to OUT_FILE.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "velsor/platform/data_protector.hpp"
#include "velsor/platform/keyring.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: velsor_protector_probe KEY_DIR SETTINGS_DIR OUT_FILE START_FD\n", stderr);
    return 2;
  }
  const std::filesystem::path key_dir = argv[1];
  const int start = std::atoi(argv[4]);
  char byte;
  while (::read(start, &byte, 1) > 0) {}
  ::close(start);
  velsor::platform::UserDataProtector protector(
      key_dir, argv[2], [key_dir] { return velsor::platform::connect_keyring(key_dir); });
  auto blob = protector.protect("copy");
  if (!blob) {
    std::fprintf(stderr, "%s\n", blob.error().message.c_str());
    return 1;
  }
  std::ofstream(argv[3], std::ios::binary) << *blob;
  return 0;
}
