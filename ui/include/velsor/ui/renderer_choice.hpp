#pragma once
// Which of Qt Quick's renderers draws the window. Where OpenGL itself runs on the processor (a
// desktop without a GPU driver, a virtual display), the OpenGL renderer draws the whole window
// again for every frame, on every core Mesa's rasteriser spreads it over; Qt Quick's software
// renderer repaints only the items that changed, which for a level meter or a new caption row is
// a small part of the window.
#include <filesystem>
#include <string>
#include <string_view>

namespace velsor::ui {

// Whether an OpenGL renderer's name (its GL_RENDERER string) is one that draws on the
// processor: Mesa's llvmpipe and softpipe, and the older software rasterisers.
bool renders_in_software(std::string_view gl_renderer);

// Whether the device folder `dev` has a node through which OpenGL could run on a GPU: a DRM card
// or render node (dri/card*, dri/renderD*) or an NVIDIA device (nvidia*). Without one, Mesa can
// only draw on the processor, and no OpenGL context needs to be made to know it.
bool has_gpu_device_nodes(const std::filesystem::path& dev);

// What choose_renderer found and did.
struct RendererChoice {
  std::string gl_renderer;  // the OpenGL renderer's name; empty when none was asked or found
  bool software = false;    // the window is drawn by Qt Quick's software renderer
};

// Called on the UI thread after the application object exists and before any window is made:
// chooses Qt Quick's software renderer when OpenGL would be drawn by the processor or is not
// there at all. A renderer named in the environment (QT_QUICK_BACKEND, QSG_RHI_BACKEND) is left
// as the user chose it, and nothing is asked. Without a GPU device node in /dev the choice is
// made without asking OpenGL either: making a context there loads the software GL stack (tens of
// megabytes that stay resident, and tens of milliseconds on the way to the first frame) only to
// learn that it draws on the processor.
RendererChoice choose_renderer();

}  // namespace velsor::ui
