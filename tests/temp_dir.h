// The one temporary-directory fixture of the unit tests and the fuzz targets: a fresh directory under
// $TMPDIR (else /tmp) that is the current directory while the object lives, removed with all it holds
// afterwards. Needs no test framework.
#pragma once
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
 public:
  // The directory is named PREFIX-XXXXXX.
  explicit TempDir(const char* prefix) {
    old_cwd_ = std::filesystem::current_path();
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) throw std::runtime_error("cannot make " + templ);
    path_ = templ;
    std::filesystem::current_path(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::current_path(old_cwd_, ec);
    if (ec) {
      // Every later test would work in a directory about to vanish.
      std::fprintf(stderr, "cannot return to %s\n", old_cwd_.c_str());
      std::abort();
    }
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::filesystem::path old_cwd_;
  std::string path_;
};
