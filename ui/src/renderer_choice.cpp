/*
 * Settles before the interface opens whether Qt Quick draws through the graphics card or on the
 * processor. A choice made in the environment wins; otherwise the device nodes are looked at
 * first, and an OpenGL context is made only when there are some. No usable context, or one that
 * Mesa runs on the processor, leads to Qt's software renderer. The choice must be made after the
 * QGuiApplication exists and before the first Quick window is created.
 */
#include "velsor/ui/renderer_choice.hpp"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <system_error>

namespace velsor::ui {

namespace {

// The names Mesa gives its rasterisers that run on the processor, in lower case.
constexpr std::array<std::string_view, 4> kSoftwareRenderers{
    "llvmpipe", "softpipe", "software rasterizer", "swrast"};

// Whether a folder holds an entry whose name starts with one of `prefixes`.
bool has_entry_named(const std::filesystem::path& folder,
                     std::initializer_list<std::string_view> prefixes) {
  // With an error code, a folder that is missing or can't be opened gives an empty walk instead of
  // an exception.
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    for (const auto prefix : prefixes) {
      if (name.starts_with(prefix)) return true;
    }
  }
  return false;
}

bool user_chose_renderer() {
  // Qt reads both of these itself. A variable that is set but empty counts as no choice.
  for (const char* name : {"QT_QUICK_BACKEND", "QSG_RHI_BACKEND"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The GL_RENDERER string of a context made on an offscreen surface; empty when OpenGL is not
// there.
std::string opengl_renderer() {
  QOpenGLContext context;
  if (!context.create()) return {};
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
  const auto* name = context.functions()->glGetString(GL_RENDERER);
  // Copied while the context is still current, because the text belongs to OpenGL. It may be null
  // when the query fails.
  std::string renderer = name != nullptr ? reinterpret_cast<const char*>(name) : "";
  context.doneCurrent();
  return renderer;
}

}  // namespace

// Looks for the names anywhere in the text and in any case, since drivers add details: "LLVMpipe
// (256 bits)" matches "llvmpipe".
bool renders_in_software(std::string_view gl_renderer) {
  std::string lower(gl_renderer);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  return std::any_of(kSoftwareRenderers.begin(), kSoftwareRenderers.end(), [&](auto name) {
    return lower.find(name) != std::string::npos;
  });
}

bool has_gpu_device_nodes(const std::filesystem::path& dev) {
  return has_entry_named(dev / "dri", {"card", "renderD"}) || has_entry_named(dev, {"nvidia"});
}

RendererChoice choose_renderer() {
  if (user_chose_renderer()) return {};
  RendererChoice choice;
  // Without device nodes the name stays empty, and the next line takes that as software.
  if (has_gpu_device_nodes("/dev")) choice.gl_renderer = opengl_renderer();
  choice.software = choice.gl_renderer.empty() || renders_in_software(choice.gl_renderer);
  if (choice.software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  return choice;
}

}  // namespace velsor::ui
