// Which OpenGL renderers count as drawing on the processor, for the window's renderer choice.

#include <gtest/gtest.h>

#include <string_view>

#include "velsor/ui/renderer_choice.hpp"

TEST(RendererChoice, TheProcessorsRasterisersAreSoftwareAndGpuDriversAreNot) {
  struct Case {
    std::string_view renderer;
    bool software;
  };
  for (const Case& c : {
           Case{"llvmpipe (LLVM 15.0.6, 256 bits)", true},
           Case{"softpipe", true},
           Case{"Software Rasterizer", true},
           Case{"Mesa X11 swrast", true},
           Case{"LLVMPIPE (LLVM 11.0.1, 128 bits)", true},
           Case{"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
           Case{"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
           Case{"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
           Case{"virgl (Mesa 22.3.6)", false},
           Case{"", false},
       }) {
    EXPECT_EQ(velsor::ui::renders_in_software(c.renderer), c.software) << c.renderer;
  }
}
