#pragma once
// The support image of the community tab (the users' group-chat code): its address on an
// official origin, a bounded download with a client of its own, and the decode into RGBA under
// size and memory limits. The job runs as a background job on its own event loop.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "velsor/account/account_error.hpp"
#include "velsor/account/http_client.hpp"
#include "velsor/async/common.hpp"
#include "velsor/core/result.hpp"
#include "velsor/core/url.hpp"

namespace velsor::account {

inline constexpr std::string_view kSupportImagePath = "/assets/wechat-group-qr.jpg";
inline constexpr std::chrono::seconds kSupportImageTimeout{12};
inline constexpr std::size_t kSupportImageMaxBytes = 4u << 20;
inline constexpr std::uint32_t kSupportImageMaxSide = 2048;
inline constexpr std::size_t kSupportImageDecoderMemory = 32u << 20;

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width × height × 4 bytes, rows top to bottom
};

// The image address: on the official China origin when the service origin is exactly that one,
// else on the official international origin, with a fresh random "refresh" value so that every
// load bypasses caches. Fails only when no random value can be had.
AccountResult<url::Url> support_image_url(const url::Url& service_origin);

// The dedicated client's options: no headers of the program's own, 12 s for the whole request,
// bodies up to 4 MiB.
HttpClientOptions support_image_client_options();

// Downloads and decodes the image at `address` with a client built from the options above.
async::Task<AccountResult<RgbaImage>> support_image_job(url::Url address);
// The same with a given client (tests point theirs at a local peer).
async::Task<AccountResult<RgbaImage>> fetch_support_image(const HttpClient& client,
                                                          url::Url address);

// Decodes a PNG or JPEG (told apart by content) into RGBA; refuses images wider or taller than
// 2,048 pixels or needing more than 32 MiB. Pure; any thread.
AccountResult<RgbaImage> decode_support_image(std::string_view bytes);

}  // namespace velsor::account
