// The jobs that need no sign-in: the client-update check, the support image and the regional
// bootstrap, against the scripted service.
#include <gtest/gtest.h>

#include <jpeglib.h>
#include <cstdio>
#include <future>

#include "net_fixture.hpp"
#include "velsor/account/client_update.hpp"
#include "velsor/account/client_update_check.hpp"
#include "velsor/account/regional_bootstrap.hpp"
#include "velsor/account/support_image.hpp"
#include "velsor/test/wait.hpp"
#include "velsor/test/yardstick.hpp"

namespace velsor::account {
namespace {

using peers::HttpAnswer;
using peers::HttpExchange;
using namespace std::chrono_literals;

// ---- client-update check ------------------------------------------------------------------------

std::string notice_body(std::string_view version, std::string_view download) {
  return R"({"id":"n1","latest":{"version":")" + std::string(version) +
         R"(","build":1},"title":"T","message":"M","download_url":")" + std::string(download) +
         R"(","required":false})";
}

HttpAnswer html(unsigned status) {
  HttpAnswer a;
  a.status = status;
  a.headers.emplace_back("content-type", "text/html");
  a.body = "<html>down</html>";
  return a;
}

class ClientUpdateCheck : public testing::NetTest {
 protected:
  std::string check(HttpAnswer answer) {
    route([answer](const HttpExchange&) { return answer; });
    auto got = run(client_update_job(service()));
    if (!got) return failure_text(got.error());
    return *got ? "notice " + (*got)->download_url.text() : "none";
  }
};

TEST_F(ClientUpdateCheck, RepliesGiveANoticeNoneOrTheirFailureText) {
  struct Case {
    std::string_view name;
    HttpAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {"no update service", HttpAnswer::json(404, "{}"), "none"},
      {"no update method", HttpAnswer::json(405, "{}"), "none"},
      {"null", HttpAnswer::json(200, " null "), "none"},
      {"empty object", HttpAnswer::json(200, "{}"), "服务返回的数据无效"},
      {"not json", html(200), "服务返回的数据无效"},
      {"trailing data", HttpAnswer::json(200, "null x"), "服务返回的数据无效"},
      {"service error",
       HttpAnswer::json(503, R"({"code":"BUSY","message":"later"})"),
       "BUSY: later"},
      {"html error", html(503), "服务请求失败：503 Service Unavailable"},
      {"unreachable", HttpAnswer::dropped(), "无法读取客户端升级信息"},
      {"not newer",
       HttpAnswer::json(200, notice_body("0.0.1", "https://api.velsor.app/d")),
       "none"},
      {"newer",
       HttpAnswer::json(200, notice_body("99.0.0", "https://api.velsor.app/d/v.deb")),
       "notice https://api.velsor.app/d/v.deb"},
      {"newer, another host moved onto the service",
       HttpAnswer::json(200, notice_body("99.0.0", "https://downloads.example.com/v.deb")),
       "notice https://api.velsor.app/v.deb"},
      {"newer, plain http",
       HttpAnswer::json(200, notice_body("99.0.0", "http://evil.example/v")),
       zh(texts::NoticeKind::client_update_invalid)},
  };
  for (const Case& c : cases) EXPECT_EQ(check(c.answer), c.expected) << c.name;
  // Never more than one request per check, and no token.
  const auto sent = peer_.requests_for(kClientUpdatePath);
  EXPECT_EQ(sent.size(), std::size(cases));
  for (const auto& e : sent) {
    EXPECT_EQ(e.method, "GET");
    EXPECT_FALSE(e.header("authorization"));
  }
}

TEST(ServiceDownloadAddress, OnlyHttpsOnTheServiceOriginMayBeOpened) {
  const url::Url origin = *url::parse("https://api.velsor.app/");
  struct Case {
    std::string_view address;
    bool opened;
  };
  const Case cases[] = {
      {"https://api.velsor.app/downloads/velsor.deb", true},
      {"https://API.velsor.app/downloads/velsor.deb", true},
      {"https://api.velsor.app:443/d", true},
      {"http://api.velsor.app/d", false},
      {"https://api.velsor.app:8443/d", false},
      {"https://user@api.velsor.app/d", false},
      {"https://:@api.velsor.app/d", false},
      {"https://api.velsor.cn/d", false},
      {"https://api.velsor.app.evil.example/d", false},
      {"javascript:alert(1)", false},
      {"file:///etc/passwd", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_service_download_address(c.address, origin), c.opened) << c.address;
  }
}

// ---- support image ------------------------------------------------------------------------------

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (const unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put32(std::string& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

void chunk(std::string& png, std::string_view type, std::string_view data) {
  put32(png, static_cast<std::uint32_t>(data.size()));
  const std::string typed = std::string(type) + std::string(data);
  png += typed;
  put32(png, crc32(typed));
}

// An RGBA PNG of one colour, its pixel data stored uncompressed.
std::string png_image(std::uint32_t width, std::uint32_t height, std::uint32_t rgba) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string header;
  put32(header, width);
  put32(header, height);
  header += std::string("\x08\x06\x00\x00\x00", 5);
  chunk(png, "IHDR", header);
  std::string raw;
  for (std::uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');
    for (std::uint32_t x = 0; x < width; ++x) put32(raw, rgba);
  }
  // A zlib stream with one stored block (small images only).
  std::string z = "\x78\x01";
  z.push_back('\x01');
  const auto len = static_cast<std::uint16_t>(raw.size());
  z.push_back(static_cast<char>(len & 0xff));
  z.push_back(static_cast<char>(len >> 8));
  z.push_back(static_cast<char>(~len & 0xff));
  z.push_back(static_cast<char>((~len >> 8) & 0xff));
  z += raw;
  std::uint32_t a = 1, b = 0;
  for (const unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  put32(z, (b << 16) | a);
  chunk(png, "IDAT", z);
  chunk(png, "IEND", "");
  return png;
}

// A JPEG of one colour, made with the library's own encoder.
std::string jpeg_image(std::uint32_t width, std::uint32_t height, unsigned char r, unsigned char g,
                       unsigned char b) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 100, TRUE);
  jpeg_start_compress(&info, TRUE);
  std::vector<unsigned char> row;
  for (std::uint32_t x = 0; x < width; ++x) row.insert(row.end(), {r, g, b});
  while (info.next_scanline < height) {
    unsigned char* line = row.data();
    jpeg_write_scanlines(&info, &line, 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// A progressive grey JPEG of one shade, made with the library's own encoder with `script` as its
// scans (component 0).
std::string progressive_jpeg(std::uint32_t side, const std::vector<jpeg_scan_info>& script) {
  jpeg_compress_struct info{};
  jpeg_error_mgr error{};
  info.err = jpeg_std_error(&error);
  jpeg_create_compress(&info);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &out, &size);
  info.image_width = side;
  info.image_height = side;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  info.scan_info = script.data();
  info.num_scans = static_cast<int>(script.size());
  jpeg_start_compress(&info, TRUE);
  const std::vector<unsigned char> row(side, 0x80);
  while (info.next_scanline < side) {
    const unsigned char* line = row.data();
    jpeg_write_scanlines(&info, const_cast<unsigned char**>(&line), 1);
  }
  jpeg_finish_compress(&info);
  std::string bytes(reinterpret_cast<char*>(out), size);
  jpeg_destroy_compress(&info);
  std::free(out);
  return bytes;
}

// The scan bomb: a 2048 x 2048 progressive JPEG of one DC scan and then the same empty AC scan
// (its table and its data) `repeats` times. Small, and each scan a pass over every coefficient.
std::string repeated_scan_jpeg(int repeats) {
  const std::string image = progressive_jpeg(2048, {{1, {0}, 0, 0, 0, 0}, {1, {0}, 1, 63, 0, 0}});
  const std::size_t first_scan = image.find("\xff\xda");
  const std::size_t second_scan = image.find("\xff\xda", first_scan + 2);
  // The AC scan's own Huffman table comes right before it.
  const std::size_t table = image.rfind("\xff\xc4", second_scan);
  const std::size_t end = image.rfind("\xff\xd9");
  const std::string scan = image.substr(table, end - table);
  std::string bomb = image.substr(0, end);
  for (int i = 1; i < repeats; ++i) bomb += scan;
  return bomb + "\xff\xd9";
}

// The image padded to `size` bytes: both decoders stop at the image's end marker.
std::string padded(std::string image, std::size_t size) {
  image.resize(size, '\0');
  return image;
}

HttpAnswer image_answer(std::string body, bool chunked = false) {
  HttpAnswer a;
  a.headers.emplace_back("content-type", "image/png");
  a.body = std::move(body);
  a.chunked = chunked;
  return a;
}

class SupportImage : public testing::NetTest {
 protected:
  std::shared_ptr<HttpClient> image_client() { return client_with(support_image_client_options()); }

  AccountResult<RgbaImage> fetch(HttpAnswer answer) {
    route([answer](const HttpExchange&) { return answer; });
    auto address = support_image_url(*url::parse("https://api.velsor.app/"));
    EXPECT_TRUE(address);
    auto client = image_client();
    return run(fetch_support_image(*client, *address));
  }
  std::string outcome(HttpAnswer answer) {
    auto got = fetch(std::move(answer));
    if (!got) return failure_text(got.error());
    return std::to_string(got->width) + "x" + std::to_string(got->height);
  }
};

TEST_F(SupportImage, TheBodyMayBeFourMebibytesAndNotOneByteMore) {
  const std::string png = png_image(2, 2, 0x11223344);
  struct Case {
    std::string_view name;
    HttpAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {"exactly the limit", image_answer(padded(png, kSupportImageMaxBytes)), "2x2"},
      {"exactly the limit, chunked", image_answer(padded(png, kSupportImageMaxBytes), true), "2x2"},
      {"one byte more, chunked",
       image_answer(padded(png, kSupportImageMaxBytes + 1), true),
       "二维码图片过大"},
      {"one byte more, declared",
       image_answer(padded(png, kSupportImageMaxBytes + 1)),
       "二维码服务的回复无效"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.answer), c.expected) << c.name;
}

TEST_F(SupportImage, RepliesOtherThanAnImageGiveTheirFailureText) {
  HttpAnswer declared = image_answer(png_image(1, 1, 0));
  declared.declared_length = 5'000'000;
  HttpAnswer redirect = html(302);
  redirect.headers.emplace_back("location", "https://elsewhere.example/qr.jpg");
  struct Case {
    std::string_view name;
    HttpAnswer answer;
    std::string expected;
  };
  const Case cases[] = {
      {"declares 5,000,000 bytes", declared, "二维码服务的回复无效"},
      {"redirect", redirect, "二维码服务的回复无效"},
      {"not found", html(404), "服务请求失败：404 Not Found"},
      {"service error", html(503), "服务请求失败：503 Service Unavailable"},
      {"not an image", image_answer("GIF89a...."), "不支持的图片格式"},
      {"too wide", image_answer(png_image(3000, 1, 0)), "图片尺寸 3000×1 超出限制"},
  };
  for (const Case& c : cases) EXPECT_EQ(outcome(c.answer), c.expected) << c.name;
  // A request that failed says so in the reader's words, not the connection's.
  EXPECT_EQ(outcome(HttpAnswer::dropped()), "无法下载二维码，请检查网络后重试");
  // The redirect was not followed.
  EXPECT_TRUE(peer_.requests_for("/qr.jpg").empty());
}

TEST_F(SupportImage, AServiceThatDoesNotAnswerInTimeIsToldApart) {
  route([](const HttpExchange&) { return HttpAnswer::stalled(); });
  HttpClientOptions options = support_image_client_options();
  options.timeout = std::chrono::milliseconds(50);
  auto client = client_with(options);
  auto address = support_image_url(*url::parse("https://api.velsor.app/"));
  ASSERT_TRUE(address);
  auto got = run(fetch_support_image(*client, *address));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().notice(), texts::Notice(texts::NoticeKind::support_image_timed_out));
}

TEST(SupportImageDecode, PngAndJpegBecomeRgbaWithinTheLimits) {
  auto png = decode_support_image(png_image(2, 1, 0x10203040));
  ASSERT_TRUE(png) << png.error();
  EXPECT_EQ(png->pixels,
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x40, 0x10, 0x20, 0x30, 0x40}));

  auto jpeg = decode_support_image(jpeg_image(8, 8, 0, 0, 255));
  ASSERT_TRUE(jpeg) << jpeg.error();
  ASSERT_EQ(jpeg->pixels.size(), 8u * 8u * 4u);
  EXPECT_LE(jpeg->pixels[0], 8);    // red
  EXPECT_GE(jpeg->pixels[2], 247);  // blue
  EXPECT_EQ(jpeg->pixels[3], 255);  // opaque

  auto widest = decode_support_image(png_image(kSupportImageMaxSide, 1, 0));
  ASSERT_TRUE(widest) << widest.error();
  EXPECT_EQ(widest->width, kSupportImageMaxSide);
  const std::string big_jpeg = jpeg_image(3000, 3000, 0, 0, 0);
  EXPECT_EQ(decode_support_image(big_jpeg).error(), "图片尺寸 3000×3000 超出限制");
  EXPECT_EQ(decode_support_image(png_image(1, kSupportImageMaxSide + 1, 0)).error(),
            "图片尺寸 1×2049 超出限制");
  // A PNG cut short is refused in libpng's own words.
  const auto cut = decode_support_image(png_image(2, 2, 0).substr(0, 40));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().notice().kind(), texts::NoticeKind::image_decode_failed);
  ASSERT_EQ(cut.error().notice().args().size(), 1u);
  EXPECT_EQ(cut.error().notice().args()[0].form(), texts::NoticeArg::Form::reason);
  EXPECT_FALSE(cut.error().notice().args()[0].text().empty());
}

// A trust anchor that cannot be loaded refuses the client in the window's language, with
// OpenSSL's own words beside it.
TEST(HttpClientSetUp, AnUnloadableTrustAnchorIsRefusedInTheWindowsLanguage) {
  HttpTestSeams seams;
  seams.extra_ca_pem_file = "/nonexistent/velsor-test-ca.pem";
  auto client = http_client_for_tests(HttpClientOptions{}, seams);
  ASSERT_FALSE(client);
  const texts::Notice& shown = client.error().notice();
  ASSERT_EQ(shown.kind(), texts::NoticeKind::tls_test_ca_unloadable);
  ASSERT_EQ(shown.args().size(), 1u);
  EXPECT_FALSE(shown.args()[0].text().empty());
  EXPECT_TRUE(texts::render(shown, false).starts_with("无法加载测试用 CA："));
  EXPECT_TRUE(texts::render(shown, true).starts_with("The test CA cannot be loaded: "));
}

// The image's refusals are the account layer's own notices: a Chinese window reads them without
// an English word of ours, an English window without a Chinese one, the library's and the
// image's own values as they came.
TEST(SupportImageDecode, ARefusalReadsInTheWindowsLanguage) {
  const std::string whole = jpeg_image(64, 64, 0, 0, 255);
  struct Case {
    std::string bytes;
    std::string chinese;
    std::string english;
  };
  const Case cases[] = {
      {"GIF89a....", "不支持的图片格式", "The image format is not supported"},
      {png_image(3000, 1, 0),
       "图片尺寸 3000×1 超出限制",
       "The image's size 3000×1 exceeds the limits"},
      {repeated_scan_jpeg(400), "图片的扫描次数超过 100 次", "The image has more than 100 scans"},
      {whole.substr(0, whole.size() / 2),
       "图片无法解码：Premature end of JPEG file",
       "The image could not be decoded: Premature end of JPEG file"},
  };
  for (const Case& c : cases) {
    const auto refused = decode_support_image(c.bytes);
    ASSERT_FALSE(refused) << c.english;
    EXPECT_EQ(texts::render(refused.error().notice(), false), c.chinese);
    EXPECT_EQ(texts::render(refused.error().notice(), true), c.english);
  }
}

// A hostile reply may not keep a core busy: a JPEG of more scans than any encoder writes, and one
// the library finds corrupt but would decode anyway, are refused with their reason; a real
// progressive image still decodes.
TEST(SupportImageDecode, AScanBombOrACorruptJpegIsRefused) {
  const std::string bomb = repeated_scan_jpeg(400);
  EXPECT_LT(bomb.size(), 40'000u);
  const auto bombed = decode_support_image(bomb);
  ASSERT_FALSE(bombed);
  EXPECT_EQ(bombed.error(), "图片的扫描次数超过 100 次");

  // Every coefficient on its own and refined bit by bit: 704 scans of a valid progression.
  std::vector<jpeg_scan_info> fine;
  for (int coefficient = 0; coefficient < 64; ++coefficient) {
    fine.push_back({1, {0}, coefficient, coefficient, 0, 10});
    for (int bit = 10; bit > 0; --bit)
      fine.push_back({1, {0}, coefficient, coefficient, bit, bit - 1});
  }
  const auto refined = decode_support_image(progressive_jpeg(64, fine));
  ASSERT_FALSE(refined);
  EXPECT_EQ(refined.error(), "图片的扫描次数超过 100 次");

  // Cut short: the library would fill the rest in grey and only warn.
  const std::string whole = jpeg_image(64, 64, 0, 0, 255);
  const auto cut = decode_support_image(whole.substr(0, whole.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error(), "图片无法解码：Premature end of JPEG file");

  std::vector<jpeg_scan_info> usual = {{1, {0}, 0, 0, 0, 1},
                                       {1, {0}, 1, 5, 0, 2},
                                       {1, {0}, 6, 63, 0, 2},
                                       {1, {0}, 1, 63, 2, 1},
                                       {1, {0}, 0, 0, 1, 0},
                                       {1, {0}, 1, 63, 1, 0}};
  const auto progressive = decode_support_image(progressive_jpeg(256, usual));
  ASSERT_TRUE(progressive) << progressive.error();
  EXPECT_EQ(progressive->width, 256u);
}

TEST_F(SupportImage, EveryLoadAsksAnOfficialOriginAfreshWithoutCaches) {
  struct Case {
    std::string_view service;
    std::string_view image_origin;
  };
  for (const Case& c : {Case{official_china_origin(), official_china_origin()},
                        Case{official_international_origin(), official_international_origin()},
                        Case{china_service_origin(), official_international_origin()}}) {
    auto first = support_image_url(*url::parse(std::string(c.service) + "/"));
    auto second = support_image_url(*url::parse(std::string(c.service) + "/"));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->origin(), c.image_origin);
    EXPECT_EQ(first->path, kSupportImagePath);
    ASSERT_TRUE(first->query && second->query);
    EXPECT_TRUE(first->query->starts_with("refresh="));
    EXPECT_EQ(first->query->size(), std::string_view("refresh=").size() + 36);
    EXPECT_NE(*first->query, *second->query);
  }
  ASSERT_TRUE(fetch(image_answer(png_image(1, 1, 0))));
  ASSERT_TRUE(fetch(image_answer(png_image(1, 1, 0))));
  const auto sent = peer_.requests_for(kSupportImagePath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(sent[0].target, sent[1].target);
  for (const auto& e : sent) {
    EXPECT_EQ(e.header("cache-control"), "no-cache, no-store");
    EXPECT_FALSE(e.header("x-velsor-client-version"));
  }
}

// ---- regional bootstrap -------------------------------------------------------------------------

std::string node_reply(std::string_view id, std::string_view origin, std::string_view preferred,
                       int api_version = 1) {
  return R"({"api_version":)" + std::to_string(api_version) + R"(,"node_id":")" + std::string(id) +
         R"(","origin":")" + std::string(origin) + R"(","preferred_node":")" +
         std::string(preferred) + R"(","geoip_attribution":""})";
}

class Bootstrap : public testing::NetTest {
 protected:
  bool china(const HttpExchange& e) { return e.header("host") == host(official_china_origin()); }
  // Each origin answers with its own confirmation, preferring `preferred`.
  HttpAnswer confirm(const HttpExchange& e, std::string_view preferred) {
    return china(e) ? HttpAnswer::json(
                          200, node_reply("cn-shanghai-1", official_china_origin(), preferred))
                    : HttpAnswer::json(
                          200, node_reply("sg-1", official_international_origin(), preferred));
  }
  std::optional<std::string> bootstrap(const Clock& clock, std::shared_ptr<HttpClient> c = {}) {
    return run(bootstrap_regions(c ? c : client(), clock));
  }

  ManualClock still_;  // never moves: every answer takes no time at all
};

TEST_F(Bootstrap, TheFasterOriginWinsWhateverTheRepliesPrefer) {
  route([this](const HttpExchange& e) {
    HttpAnswer a = confirm(e, "cn-shanghai-1");
    a.delay = china(e) ? 300ms : 0ms;
    return a;
  });
  EXPECT_EQ(bootstrap(system_clock()), official_international_origin());
  for (const auto& e : peer_.requests_for(kAccountNodePath)) {
    EXPECT_EQ(e.header("x-velsor-regional-origins"), "cn-v1");
  }
  EXPECT_EQ(peer_.requests_for(kAccountNodePath).size(), 4u);
}

TEST_F(Bootstrap, ExactTiesGoToThePreferredRegion) {
  struct Case {
    std::string_view china_prefers, international_prefers;
    std::string_view expected;
  };
  for (const Case& c : {Case{"cn-shanghai-1", "sg-1", official_china_origin()},
                        Case{"sg-1", "cn-shanghai-1", official_china_origin()},
                        Case{"sg-1", "sg-1", official_international_origin()}}) {
    route([this, c](const HttpExchange& e) {
      return confirm(e, china(e) ? c.china_prefers : c.international_prefers);
    });
    EXPECT_EQ(bootstrap(still_), c.expected) << c.china_prefers << " " << c.international_prefers;
  }
}

TEST_F(Bootstrap, OnlyAnAcceptableOriginCountsAndNoneGivesNoOrigin) {
  route([this](const HttpExchange& e) {
    return china(e)
               ? HttpAnswer::json(
                     200, node_reply("cn-shanghai-1", official_china_origin(), "cn-shanghai-1", 2))
               : confirm(e, "cn-shanghai-1");
  });
  EXPECT_EQ(bootstrap(still_), official_international_origin());
  route([](const HttpExchange&) { return HttpAnswer::dropped(); });
  EXPECT_EQ(bootstrap(still_), std::nullopt);
}

TEST_F(Bootstrap, AStalledOriginHoldsTheBootstrapNoLongerThanItsRequestLimit) {
  // The limit stands in for the 4 s of the program's client: a few times what a whole bootstrap
  // with both origins answering takes on this machine now, so that the origin that answers does
  // so within it on a loaded machine too (one confirmation timed alone, without the other
  // origin's connections beside it, left too little room).
  route([this](const HttpExchange& e) { return confirm(e, "sg-1"); });
  const auto limit =
      velsor::test::bound_from(velsor::test::yardstick([&] { (void)bootstrap(still_); }), 200ms);
  const auto measured = peer_.requests_for(kAccountNodePath).size();
  route([this](const HttpExchange& e) {
    return china(e) ? HttpAnswer::stalled() : confirm(e, "sg-1");
  });
  HttpClientOptions options;
  options.default_headers = bootstrap_headers();
  options.timeout = limit;
  std::shared_ptr<HttpClient> limited = client_with(std::move(options));
  auto done = std::async(std::launch::async, [&] { return bootstrap(system_clock(), limited); });
  // The stall lasts an hour: only the request limit can end the wait, which is at most each of
  // the four requests waiting its limit out.
  ASSERT_EQ(done.wait_for(velsor::test::kGenerous + 4 * limit), std::future_status::ready);
  EXPECT_EQ(done.get(), official_international_origin());
  EXPECT_EQ(peer_.requests_for(kAccountNodePath).size(), measured + 4);
}

class MeasureOrigin : public Bootstrap {
 protected:
  // Every answer takes the time the next entry says, on the hand-driven clock.
  std::optional<OriginTiming> measure(
      std::vector<std::pair<std::chrono::milliseconds, HttpAnswer>> answers,
      std::string origin = std::string(official_china_origin())) {
    std::size_t next = 0;
    route([&](const HttpExchange&) {
      auto [took, answer] = answers.at(next++);
      clock_.advance(took);
      return answer;
    });
    auto c = client();
    return run(measure_origin(*c, origin, "cn-shanghai-1", clock_));
  }
  static HttpAnswer good(std::string_view preferred = "sg-1") {
    return HttpAnswer::json(200, node_reply("cn-shanghai-1", official_china_origin(), preferred));
  }

  ManualClock clock_;
};

TEST_F(MeasureOrigin, TheAverageCoversTheAcceptedAttemptsOnly) {
  auto both = measure({{20ms, good("cn-shanghai-1")}, {40ms, good("sg-1")}});
  ASSERT_TRUE(both);
  EXPECT_EQ(both->average_latency, 30ms);
  EXPECT_EQ(both->preferred_node, "sg-1");  // the last accepted reply's
  EXPECT_EQ(both->region, "cn-shanghai-1");

  auto one = measure({{20ms, good("cn-shanghai-1")}, {40ms, html(500)}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->average_latency, 20ms);
  EXPECT_EQ(one->preferred_node, "cn-shanghai-1");
}

TEST_F(MeasureOrigin, RepliesThatDoNotConfirmTheOfficialPairAreNeverAccepted) {
  const std::string china(official_china_origin());
  const std::string replies[] = {
      node_reply("sg-1", china, "sg-1"),
      node_reply("cn-shanghai-1", china + "/", "sg-1"),
      node_reply("cn-shanghai-1", official_international_origin(), "sg-1"),
      node_reply("cn-shanghai-1", china, "sg-1", 2),
      node_reply("cn-shanghai-1", china, ""),
      node_reply("cn-shanghai-1", china, "us-east-1"),
      "{}",
  };
  for (const std::string& reply : replies) {
    EXPECT_FALSE(
        measure({{5ms, HttpAnswer::json(200, reply)}, {5ms, HttpAnswer::json(200, reply)}}))
        << reply;
  }
}

TEST_F(MeasureOrigin, AnOriginWithATrailingSlashIsAskedWithTwoSlashes) {
  EXPECT_FALSE(measure({{0ms, good()}, {0ms, good()}}, std::string(official_china_origin()) + "/"));
  const auto sent = peer_.requests();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().target, "//v1/public/account-node");
}

}  // namespace
}  // namespace velsor::account
