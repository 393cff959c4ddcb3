// Test inputs for the HTML format tests.
#include "support/HtmlTestUtil.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

// The pixbuf has no alpha channel, so the last byte of rgba has no effect: 0xFF000080 gives the
// same opaque red as 0xFF0000FF. A width or height of zero or less yields no pixbuf and so an
// empty string.
std::string HtmlTestPng(int width, int height, uint32_t rgba)
{
    GdkPixbuf* pix = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pix)
        return {};
    gdk_pixbuf_fill(pix, rgba);
    gchar* buffer = nullptr;
    gsize size = 0;
    std::string out;
    if (gdk_pixbuf_save_to_buffer(pix, &buffer, &size, "png", nullptr, nullptr))
        out.assign(buffer, size);
    // After a failed save the buffer can still be null, which g_free accepts.
    g_free(buffer);
    g_object_unref(pix);
    return out;
}

PixInfo HtmlTestPicture(int offset, const std::string& bytes, const std::string& name, bool png)
{
    PixInfo picture;
    picture.nOffset = offset;
    picture.strData = bytes;
    picture.strName = name;
    picture.bPNG = png;
    return picture;
}
