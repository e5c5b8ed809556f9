// The support image's decoders: PNG through libpng, JPEG through libjpeg, both into 8-bit RGBA
// under the image's size and memory limits. The libraries report errors by a long jump back
// into the decode function; nothing with a destructor is created between the jump's target and
// the library calls, and the output buffer is made before the target is set.
#include <png.h>
// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>
#include <cstdio>

#include <fmt/format.h>

#include <csetjmp>
#include <cstring>

#include "velsor/account/account_error.hpp"
#include "velsor/account/support_image.hpp"

namespace velsor::account {

namespace {

constexpr std::size_t kRgba = 4;

bool within_limits(std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && width <= kSupportImageMaxSide &&
         height <= kSupportImageMaxSide &&
         std::size_t{width} * height * kRgba <= kSupportImageDecoderMemory;
}

AccountError too_big(std::uint32_t width, std::uint32_t height) {
  return AccountError(texts::NoticeKind::image_too_big, {width, height});
}

// The library's own words for what it refused.
AccountError decode_failed(const char* message) {
  return AccountError(texts::NoticeKind::image_decode_failed, {texts::Reason{message}});
}

// ---- PNG ----------------------------------------------------------------------------------------

struct PngInput {
  const unsigned char* data;
  std::size_t size;
  std::size_t at;
  char message[200];
};

void png_read_bytes(png_structp png, png_bytep out, png_size_t count) {
  auto* in = static_cast<PngInput*>(png_get_io_ptr(png));
  if (count > in->size - in->at) png_error(png, "unexpected end of data");
  std::memcpy(out, in->data + in->at, count);
  in->at += count;
}

void png_fail(png_structp png, png_const_charp message) {
  auto* in = static_cast<PngInput*>(png_get_error_ptr(png));
  std::snprintf(in->message, sizeof in->message, "%s", message);
  png_longjmp(png, 1);
}

void png_ignore_warning(png_structp, png_const_charp) {}

AccountResult<RgbaImage> decode_png(std::string_view bytes) {
  RgbaImage image;
  std::vector<png_bytep> rows;
  PngInput in{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0, {}};
  png_structp png =
      png_create_read_struct(PNG_LIBPNG_VER_STRING, &in, &png_fail, &png_ignore_warning);
  if (!png) return fail(texts::NoticeKind::image_decode_out_of_memory);
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(decode_failed(in.message));
  }
  png_set_read_fn(png, &in, &png_read_bytes);
  png_set_chunk_malloc_max(png, kSupportImageDecoderMemory);
  // The size is checked here rather than by the library's own limits, so that the refusal
  // names it.
  png_read_info(png, info);
  image.width = png_get_image_width(png, info);
  image.height = png_get_image_height(png, info);
  if (!within_limits(image.width, image.height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return fail(too_big(image.width, image.height));
  }
  // Everything to 8-bit RGBA.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  image.pixels.resize(std::size_t{image.width} * image.height * kRgba);
  rows.resize(image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    rows[y] = image.pixels.data() + std::size_t{y} * image.width * kRgba;
  }
  png_read_image(png, rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

// ---- JPEG ---------------------------------------------------------------------------------------

// Scans a JPEG may have. An image from a real encoder has a few dozen at most (a standard
// progressive colour image 10); each scan is a pass over all of the image's coefficients, so a
// hostile stream of thousands of tiny scans would cost minutes of a core within the reply's size
// limit.
constexpr int kMaxJpegScans = 100;

struct JpegError {
  jpeg_error_mgr base;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  bool too_many_scans;  // set instead of a message when the scan limit was passed
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
  auto* error = reinterpret_cast<JpegError*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Trace messages (level 0 and up) are dropped. A warning (level -1) is the library's word for a
// corrupt stream it would carry on with (data past the end, an inconsistent or repeated scan, a
// bad code): the image is refused with that warning's text.
void jpeg_warning_fails(j_common_ptr info, int level) {
  if (level < 0) jpeg_fail(info);
}

// Called by the library all through the reading of the scans: past the scan limit, the image is
// refused.
void jpeg_count_scans(j_common_ptr common) {
  auto* info = reinterpret_cast<j_decompress_ptr>(common);
  if (info->input_scan_number <= kMaxJpegScans) return;
  auto* error = reinterpret_cast<JpegError*>(common->err);
  error->too_many_scans = true;
  std::longjmp(error->jump, 1);
}

AccountResult<RgbaImage> decode_jpeg(std::string_view bytes) {
  RgbaImage image;
  std::vector<unsigned char> row;
  jpeg_decompress_struct info{};
  JpegError error{};
  jpeg_progress_mgr progress{};
  info.err = jpeg_std_error(&error.base);
  error.base.error_exit = &jpeg_fail;
  error.base.emit_message = &jpeg_warning_fails;
  progress.progress_monitor = &jpeg_count_scans;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (error.too_many_scans) {
      return fail(AccountError(texts::NoticeKind::image_too_many_scans, {kMaxJpegScans}));
    }
    return fail(decode_failed(error.message));
  }
  jpeg_create_decompress(&info);
  info.progress = &progress;
  info.mem->max_memory_to_use = static_cast<long>(kSupportImageDecoderMemory);
  jpeg_mem_src(&info,
               reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  image.width = info.image_width;
  image.height = info.image_height;
  if (!within_limits(image.width, image.height)) {
    jpeg_destroy_decompress(&info);
    return fail(too_big(image.width, image.height));
  }
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  image.pixels.resize(std::size_t{image.width} * image.height * kRgba);
  row.resize(std::size_t{info.output_width} * static_cast<std::size_t>(info.output_components));
  while (info.output_scanline < info.output_height) {
    unsigned char* line = row.data();
    const std::size_t y = info.output_scanline;
    jpeg_read_scanlines(&info, &line, 1);
    unsigned char* out = image.pixels.data() + y * image.width * kRgba;
    for (std::uint32_t x = 0; x < image.width; ++x) {
      std::memcpy(out + x * kRgba, row.data() + x * 3, 3);
      out[x * kRgba + 3] = 0xff;
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

}  // namespace

AccountResult<RgbaImage> decode_support_image(std::string_view bytes) {
  static constexpr unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr unsigned char kJpeg[] = {0xff, 0xd8, 0xff};
  const auto starts = [&](const unsigned char* magic, std::size_t n) {
    return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
  };
  if (starts(kPng, sizeof kPng)) return decode_png(bytes);
  if (starts(kJpeg, sizeof kJpeg)) return decode_jpeg(bytes);
  return fail(texts::NoticeKind::image_format_unsupported);
}

}  // namespace velsor::account
