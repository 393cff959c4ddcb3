// Small inputs the format tests share: a real PNG of a given size and one
// colour, made with gdk-pixbuf so pictures in test documents decode, and a
// picture record. Pure functions, callable from any thread.
#pragma once

#include "PixInfo.h"

#include <cstdint>
#include <string>

// PNG bytes of a width x height picture filled with rgba (0xRRGGBBAA);
// empty when gdk-pixbuf cannot encode it.
std::string HtmlTestPng(int width, int height, uint32_t rgba);

// A picture record at offset with the given encoded bytes (never decoded
// unless the bytes are a real picture).
PixInfo HtmlTestPicture(int offset, const std::string& bytes, const std::string& name = "p.png", bool png = true);
