// Small inputs the HTML format tests share: a real PNG of a given size and
// one colour, made with gdk-pixbuf so pictures in test documents decode.
// Pure functions, callable from any thread.
#pragma once

#include <cstdint>
#include <string>

// PNG bytes of a width x height picture filled with rgba (0xRRGGBBAA);
// empty when gdk-pixbuf cannot encode it.
std::string HtmlTestPng(int width, int height, uint32_t rgba);
