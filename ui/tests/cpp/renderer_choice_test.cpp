// Which OpenGL renderers count as drawing on the processor, and which machines may have a GPU, for
// the window's renderer choice.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "velsor/test/temp_dir.hpp"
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

// Only a machine with a GPU's device node makes an OpenGL context to learn its renderer.
TEST(RendererChoice, AGpuIsLookedForByItsDeviceNodes) {
  struct Case {
    std::vector<std::string> nodes;  // below the device folder; a trailing '/' makes a folder
    bool gpu;
  };
  for (const Case& c : {
           Case{{}, false},
           Case{{"null", "tty0", "snd/"}, false},
           Case{{"dri/"}, false},
           Case{{"dri/by-path/"}, false},
           Case{{"dri/card0"}, true},
           Case{{"dri/renderD128"}, true},
           Case{{"dri/by-path/", "dri/card1", "dri/renderD129"}, true},
           Case{{"nvidia0", "nvidiactl"}, true},
           Case{{"nvidiactl"}, true},
           Case{{"card0", "renderD128"}, false},  // not in dri/
       }) {
    const velsor::test::TempDir dev;
    std::string listed;
    for (const auto& node : c.nodes) {
      listed += node + " ";
      const auto path = dev.path() / node;
      if (node.ends_with('/')) {
        std::filesystem::create_directories(path);
      } else {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path).put('\n');
      }
    }
    EXPECT_EQ(velsor::ui::has_gpu_device_nodes(dev.path()), c.gpu) << listed;
  }
}
