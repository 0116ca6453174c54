import QtQuick
import Veloran

// The history page over the rows the shooter adds.
HistoryPage {
    width: 760
    height: 720
}
