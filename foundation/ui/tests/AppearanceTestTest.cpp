/*
 * Checks that a palette counts as dark when its window colour is darker than its window text, by
 * swapping which of the two is lighter.
 */
#include "AppearanceTest.h"

#include <gtest/gtest.h>

#include <QPalette>

TEST(AppearanceTest, DarkWhenTheBackgroundIsDarkerThanTheText)
{
    QPalette light(Qt::black, Qt::white);
    light.setColor(QPalette::WindowText, Qt::black);
    light.setColor(QPalette::Window, QColor(236, 236, 236));
    EXPECT_FALSE(AppearanceTest::isDarkMode(light));
    QPalette dark = light;
    dark.setColor(QPalette::WindowText, Qt::white);
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    EXPECT_TRUE(AppearanceTest::isDarkMode(dark));
}
