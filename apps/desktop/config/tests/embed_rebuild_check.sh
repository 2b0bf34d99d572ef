#!/usr/bin/env bash
# Builds a scratch project that embeds a copy of the web folder with the same
# CMake function as the program, then checks: the table serves "/index.html"
# with the folder moved away, and an edit of the folder plus a rebuild changes
# what is served.
set -euo pipefail
while (($#)); do
  case $1 in
    --web) web=$2 ;;
    --embed-tool) tool=$2 ;;
    --config-lib) lib=$2 ;;
    --config-dir) cfg=$2 ;;
    --cxx) cxx=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$web" "$work/web"
mkdir "$work/proj"
cat >"$work/proj/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(embed_check CXX)
set(CMAKE_CXX_STANDARD 23)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)
add_executable(embed_web IMPORTED)
set_target_properties(embed_web PROPERTIES IMPORTED_LOCATION "$tool")
add_library(mirl-desktop-config STATIC IMPORTED)
set_target_properties(mirl-desktop-config PROPERTIES IMPORTED_LOCATION "$lib"
  INTERFACE_INCLUDE_DIRECTORIES "$cfg/include" INTERFACE_LINK_LIBRARIES PkgConfig::BROTLIDEC)
include("$cfg/cmake/embed_web.cmake")
mirl_embed_web(check-web "$work/web" check_web_files)
add_executable(show show.cpp)
target_link_libraries(show PRIVATE check-web)
CMAKE
cat >"$work/proj/show.cpp" <<'CPP'
#include "mirl/desktop/config/embedded_files.hpp"
#include <iostream>
const mirl::desktop::config::EmbeddedFileTable& check_web_files();
int main(int argc, char** argv) {
  const auto* f = check_web_files().find(argc > 1 ? argv[1] : "/index.html");
  if (!f) return 3;
  auto bytes = mirl::desktop::config::decode(*f);
  if (!bytes) return 4;
  std::cout << *bytes;
  return 0;
}
CPP

# Sanitizer flags of the calling build come in through the environment.
flags=""
[[ "$lib" == */asan/* ]] && flags="-fsanitize=address,undefined"
cmake -S "$work/proj" -B "$work/build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$work/build" >/dev/null

"$work/build/show" >"$work/first.html"
cmp "$work/first.html" "$work/web/index.html"

mv "$work/web" "$work/web.moved"
"$work/build/show" >"$work/moved.html"
cmp "$work/first.html" "$work/moved.html"
mv "$work/web.moved" "$work/web"

sleep 1  # a coarse file-system clock must see the edit as newer
printf '<!-- edited -->\n' >>"$work/web/index.html"
cmake --build "$work/build" >/dev/null
"$work/build/show" >"$work/edited.html"
if cmp -s "$work/first.html" "$work/edited.html"; then
  echo "rebuild did not pick up the edit" >&2
  exit 1
fi
cmp "$work/edited.html" "$work/web/index.html"

# A file added to the folder joins the table on the next build.
printf 'new\n' >"$work/web/added.txt"
cmake --build "$work/build" >/dev/null
[[ "$("$work/build/show" /added.txt)" == new ]]
echo "embed rebuild check passed"
