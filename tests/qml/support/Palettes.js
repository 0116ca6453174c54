.pragma library
.import VeloranTest 1.0 as VeloranTest

// What tests of the themes and of the custom theme page share: palettes as
// the colour texts the settings store, and the colour dialog a row opens.

// The text of each colour named in keys, as String() gives it.
function texts(palette, keys) {
    const result = {};
    for (const key of keys)
        result[key] = String(palette[key]);
    return result;
}

// The one colour dialog shown in window's overlay, waited for through the
// test case's tryVerify.
function shownDialog(testCase, window) {
    const overlay = window.contentItem.parent;
    let shown = null;
    testCase.tryVerify(() => {
        shown = null;
        for (let i = 0; i < overlay.children.length; ++i) {
            const layer = overlay.children[i];
            for (let j = 0; j < layer.children.length; ++j) {
                const popup = layer.children[j];
                if (popup.visible && testCase.findChild(popup, "hueSlider"))
                    shown = popup;
            }
        }
        return shown !== null;
    }, VeloranTest.Fixtures.patience, "a colour dialog is shown");
    return shown;
}

// The button showing text inside item (the dialog's own buttons have no names).
function button(item, text) {
    if (item.text === text && item.clicked !== undefined)
        return item;
    for (let i = 0; i < item.children.length; ++i) {
        const found = button(item.children[i], text);
        if (found)
            return found;
    }
    return null;
}
