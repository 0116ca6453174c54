pragma ComponentBehavior: Bound

import QtQuick
import QtTest
import Veloran
import VeloranTest

TestCase {
    id: testCase

    name: "StarterPage"
    when: windowShown
    visible: true
    width: 1300
    height: 1000

    // The page over a click area, as the main window stacks its content.
    Component {
        id: pageComponent

        Item {
            property alias page: page
            property alias below: below

            width: 640
            height: 452

            MouseArea {
                id: below

                anchors.fill: parent
            }

            StarterPage {
                id: page

                anchors.fill: parent
            }
        }
    }

    SignalSpy {
        id: belowSpy

        signalName: "clicked"
    }

    function init() {
        failOnWarning(/.?/);
        ThemeManager.currentThemeName = "dark";
        belowSpy.clear();
    }

    function cleanup() {
        ThemeManager.revertCustomColors();
        ThemeManager.currentThemeName = "dark";
    }

    function createPage(properties) {
        const holder = createTemporaryObject(pageComponent, testCase, properties || {});
        verify(holder);
        const artwork = findChild(holder.page, "artwork");
        tryCompare(artwork, "status", Image.Ready, Fixtures.patience);
        return holder;
    }

    function stops(page) {
        return [String(page.gradient.stops[0].color), String(page.gradient.stops[1].color)];
    }

    function test_gradientFollowsTheTheme() {
        const page = createPage().page;
        compare(page.gradient.stops[0].position, 0.0);
        compare(page.gradient.stops[1].position, 1.0);
        compare(stops(page), [String(DarkTheme.gradientTop), String(DarkTheme.gradientBottom)]);
        ThemeManager.currentThemeName = "light";
        compare(stops(page), [String(LightTheme.gradientTop), String(LightTheme.gradientBottom)]);
        ThemeManager.currentThemeName = "custom";
        ThemeManager.customTheme.gradientTop = "#336699";
        compare(stops(page)[0], "#336699", "an edit of the current custom theme shows at once");
        const image = grabImage(page);
        compare(String(image.pixel(2, 0)), "#336699", "the top edge away from the picture");
    }

    // The picture covers the page, centred, and is rendered for the page's
    // size rather than scaled up from a smaller rendering.
    function test_pictureCoversThePage_data() {
        return [
            { tag: "the picture's own shape", width: 640, height: 452 },
            { tag: "wider, 1280 x 800", width: 1280, height: 800 },
            { tag: "narrower, 800 x 1280 at half", width: 400, height: 640 },
            { tag: "wide, 1920 x 1080 at half", width: 960, height: 540 }
        ];
    }

    function test_pictureCoversThePage(data) {
        const holder = createPage({ width: data.width, height: data.height });
        const artwork = findChild(holder.page, "artwork");
        compare(artwork.source, "qrc:/Veloran/src/assets/moon1.svg");
        compare(artwork.fillMode, Image.PreserveAspectCrop);
        compare(artwork.opacity, 0.15);
        compare(artwork.width, data.width);
        compare(artwork.height, data.height);
        compare(artwork.sourceSize, Qt.size(data.width, data.height));
        const scale = Math.max(data.width / 1280, data.height / 904);
        fuzzyCompare(artwork.paintedWidth, 1280 * scale, 1);
        fuzzyCompare(artwork.paintedHeight, 904 * scale, 1);
        fuzzyCompare(artwork.implicitWidth, artwork.paintedWidth, 1, "rendered at the size shown");
        fuzzyCompare(artwork.implicitHeight, artwork.paintedHeight, 1, "rendered at the size shown");
    }

    function test_resizeRendersAnew() {
        const holder = createPage();
        const artwork = findChild(holder.page, "artwork");
        const before = artwork.implicitWidth;
        holder.width = 1280;
        holder.height = 904;
        tryCompare(artwork, "implicitWidth", 1280, Fixtures.patience);
        verify(before < 1280);
        compare(artwork.implicitHeight, 904);
    }

    // The silhouette darkens the gradient faintly where it lies: in the
    // thick part of the crescent, not in the open sky at the same height.
    function test_silhouetteDarkensTheGradient_data() {
        return [
            { tag: "dark", theme: "dark" },
            { tag: "light", theme: "light" }
        ];
    }

    function test_silhouetteDarkensTheGradient(data) {
        ThemeManager.currentThemeName = data.theme;
        const holder = createPage({ width: 1280, height: 904 });
        const image = grabImage(holder.page);
        const moon = image.pixel(420, 470);
        const sky = image.pixel(1200, 470);
        verify(moon.hslLightness < sky.hslLightness, "darker on the moon");
        fuzzyCompare(moon.hslLightness, sky.hslLightness * 0.85, 0.02);
    }

    function test_takesNoInput() {
        const holder = createPage();
        belowSpy.target = holder.below;
        mouseClick(holder.page, 100, 100);
        compare(belowSpy.count, 1, "the click goes through");
        mouseWheel(holder.page, 100, 100, 0, 120);
        compare(holder.page.activeFocus, false);
    }
}
