import QtQuick
import Veloran

// The reading backdrop: the theme's vertical gradient from gradientTop to
// gradientBottom, under the reader views and the start and theme pages.
Rectangle {
    id: root

    gradient: Gradient {
        GradientStop {
            position: 0.0
            color: ThemeManager.currentTheme.gradientTop
        }
        GradientStop {
            position: 1.0
            color: ThemeManager.currentTheme.gradientBottom
        }
    }
}
