.pragma library

// True when two colours differ by at most one step of 255 in each channel:
// what a window grab shows of a blended or computed colour.
function near(actual, expected) {
    const a = Qt.color(actual);
    const b = Qt.color(expected);
    const step = 1.01 / 255;
    return Math.abs(a.r - b.r) <= step && Math.abs(a.g - b.g) <= step && Math.abs(a.b - b.b) <= step;
}
