/*
 * Decides whether WebKit should paint on the CPU by opening a surfaceless Mesa display, reading
 * its driver's name and closing it again. A missing extension, entry point or display counts as
 * not software, and the environment then stays as it was.
 */
#include "platform/render_mode.hpp"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glib.h>

#include <cstring>
#include <string_view>

namespace mirl::desktop::platform {
namespace {

constexpr const char* kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Compares whole space-separated names, because a plain substring search would also accept a
// longer extension name that merely contains this one. A null list, which EGL returns when the
// query fails, holds nothing.
bool has_extension(const char* list, std::string_view name) {
  if (!list) return false;
  std::string_view rest(list);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    if (rest.substr(0, space) == name) return true;
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  return false;
}

}  // namespace

bool software_gl() {
  if (!has_extension(eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS), "EGL_MESA_platform_surfaceless")) return false;
  // eglGetProcAddress may return a pointer even for a function that is not supported, so the
  // extension checks are needed besides the null checks.
  auto get_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
  auto driver_name = reinterpret_cast<PFNEGLGETDISPLAYDRIVERNAMEPROC>(eglGetProcAddress("eglGetDisplayDriverName"));
  if (!get_display || !driver_name) return false;
  EGLDisplay display = get_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
  if (display == EGL_NO_DISPLAY) return false;
  EGLint major = 0, minor = 0;
  if (!eglInitialize(display, &major, &minor)) return false;
  bool software = false;
  if (has_extension(eglQueryString(display, EGL_EXTENSIONS), "EGL_MESA_query_driver")) {
    const char* name = driver_name(display);
    software = name && (std::strcmp(name, "swrast") == 0 || std::strcmp(name, "kms_swrast") == 0);
  }
  eglTerminate(display);
  return software;
}

void prefer_cpu_painting_on_software_gl() {
  // Any value already set counts, even an empty one or "0".
  if (g_getenv(kCpuPainting)) return;
  if (software_gl()) g_setenv(kCpuPainting, "1", TRUE);
}

}  // namespace mirl::desktop::platform
