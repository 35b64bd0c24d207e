/*
 * Writes a picture as a PNG under a temporary name and renames it once it is complete.
 * write_png_file creates the temporary and hands it to a PngWriter, whose write opens the file and
 * sets up libpng before write_opened sends the rows. A libpng error jumps from on_png_error back
 * into write_opened, which turns it into text.
 */
#include "look/png_file.h"

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>

#include "os/unique_name.h"

namespace zelk {
namespace {

// libpng requires that an error handler does not return. The message is copied into error_ before
// the jump, so it can be reported afterwards.
void on_png_error(png_structp png, png_const_charp message) {
  auto* error = static_cast<std::string*>(png_get_error_ptr(png));
  if (error != nullptr) *error = message;
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp) {}

}  // namespace

// Also cleans up after a partial start: info_ may still be null when png_ is set.
PngWriter::~PngWriter() {
  if (png_ != nullptr) {
    png_structp png = static_cast<png_structp>(png_);
    png_infop info = static_cast<png_infop>(info_);
    png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
  if (file_ != nullptr) std::fclose(file_);
}

std::string PngWriter::write(const std::string& path, const RgbImage& image) {
  // A writer serves for one picture: png_ stays set even after success, so a second call is
  // refused.
  if (file_ != nullptr || png_ != nullptr) return "the writer is already in use";
  if (image.width() <= 0 || image.height() <= 0) return "the picture has no pixels";
  file_ = std::fopen(path.c_str(), "wb");
  if (file_ == nullptr) return std::string("cannot create: ") + std::strerror(errno);
  png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error_, on_png_error, on_png_warning);
  if (png_ == nullptr) return "libpng could not start";
  info_ = png_create_info_struct(static_cast<png_structp>(png_));
  if (info_ == nullptr) return "libpng could not start";
  std::string failed = write_opened(image);
  if (!failed.empty()) return failed;
  std::FILE* f = file_;
  // Cleared before closing, so the destructor cannot close the same file again.
  file_ = nullptr;
  if (std::fclose(f) != 0) return std::string("cannot close the file: ") + std::strerror(errno);
  return "";
}

std::string PngWriter::write_opened(const RgbImage& image) {
  png_structp png = static_cast<png_structp>(png_);
  png_infop info = static_cast<png_infop>(info_);
  // png and info are set before setjmp and not changed later, so they keep their values after a
  // jump.
  if (setjmp(png_jmpbuf(png))) return "libpng: " + error_;
  png_init_io(png, file_);
  png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < image.height(); ++y) {
    png_write_row(png, image.row(y));
  }
  png_write_end(png, info);
  // Flushing brings out write errors, such as a full disk, that buffering would hide until later.
  if (std::fflush(file_) != 0 || std::ferror(file_)) return "cannot write the file";
  return "";
}

std::string write_png_file(const std::string& path, const RgbImage& image) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // For out/sky.png this gives out/.tmp_<tag>_sky.png; staying in one folder keeps the rename
  // within one file system.
  const std::string temp = dir + ".tmp_" + private_tag() + "_" + base;
  const int fd = create_private_file(temp);
  if (fd < 0) return std::string("cannot create: ") + std::strerror(errno);
  ::fchmod(fd, 0644);  // a picture to share, unlike the private temporary it starts as
  ::close(fd);
  std::string failed;
  {
    PngWriter writer;
    failed = writer.write(temp, image);
  }
  if (failed.empty() && std::rename(temp.c_str(), path.c_str()) != 0) {
    failed = std::string("cannot rename the temporary picture: ") + std::strerror(errno);
  }
  if (!failed.empty()) ::unlink(temp.c_str());
  return failed;
}

}  // namespace zelk
