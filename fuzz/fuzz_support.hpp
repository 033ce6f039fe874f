// What the fuzz targets share: a failed property aborts with a message (libFuzzer then keeps the
// input), a byte source that hands out the choices at the front of an input, and a scratch
// folder made once per process and removed when it ends.
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillet::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* what,
                              const std::string& detail) {
  std::fprintf(stderr, "%s:%d: property failed: %s %s\n", file, line, what, detail.c_str());
  std::abort();
}

#define FUZZ_CHECK(cond, detail)                                             \
  do {                                                                       \
    if (!(cond)) ::quillet::fuzz::Fail(__FILE__, __LINE__, #cond, (detail)); \
  } while (0)

// Reads choices from the front of the input; an input that runs out gives zeros.
class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t Take() { return pos_ < size_ ? data_[pos_++] : 0; }
  // A value from 0 to n - 1.
  int Pick(int n) { return Take() % n; }
  bool Empty() const { return pos_ >= size_; }
  std::size_t left() const { return size_ - pos_; }
  // Everything not yet taken.
  std::string_view Rest() {
    std::string_view rest(reinterpret_cast<const char*>(data_) + pos_, size_ - pos_);
    pos_ = size_;
    return rest;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// A fresh folder under the temporary folder, made on first use and removed at a normal exit.
// (A crash leaves it; scripts/fuzz gives each run a temporary folder of its own and clears it.)
inline const std::string& ScratchFolder() {
  static const std::string path = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "quillet-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    return tmpl;
  }();
  static const bool registered = [] {
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    });
    return true;
  }();
  (void)registered;
  return path;
}

inline std::string Printable(std::string_view bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 32 && c < 127 && c != '"' && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out + "\"";
}

}  // namespace quillet::fuzz
