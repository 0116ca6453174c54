import QtQuick
import Veloran

// The start page alone; the shooter sets its size.
StarterPage {
    width: 1280
    height: 800
}
