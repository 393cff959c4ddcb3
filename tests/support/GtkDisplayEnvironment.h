// One X server of the test program's own (Xvfb) and GTK on it, for every
// test of a GTK test program: register it with
// ::testing::AddGlobalTestEnvironment. A missing Xvfb fails the tests.
// Header-only and GTK-based: only the administration program's tests include
// it. Thread-safety: set up once, before the tests run.
#pragma once

#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

class GtkDisplayEnvironment : public ::testing::Environment
{
public:
    GtkDisplayEnvironment(int width, int height) : m_nWidth(width), m_nHeight(height) {}
    void SetUp() override
    {
        ASSERT_TRUE(m_display.Start(m_nWidth, m_nHeight)) << "Xvfb did not start";
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display " << m_display.Name();
    }

private:
    XvfbDisplay m_display;
    int m_nWidth;
    int m_nHeight;
};
