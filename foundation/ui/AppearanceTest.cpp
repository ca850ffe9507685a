/*
 * Decides darkness by comparing the lightness of window and text; equal values count as light.
 */
#include "AppearanceTest.h"

#include <QGuiApplication>
#include <QPalette>

bool AppearanceTest::isDarkMode(const QPalette& palette)
{
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool AppearanceTest::isDarkMode()
{
    return isDarkMode(QGuiApplication::palette());
}
