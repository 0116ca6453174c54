#pragma once

// The first drawing of a painted picture, done in the window's first frame.
//
// Book text reaches the screen as pictures painted off the render thread
// (KnuthPlassItem): a transparent image in a texture of its own, drawn
// pixel for pixel and blended. A software renderer (llvmpipe) compiles the code
// that draws such a texture the first time it draws one, which takes it a
// few hundred milliseconds on a busy machine; the GUI thread waits for that
// frame to end before it can sync the next one. Drawn once while the window
// first shows, with the same texture, filtering and blending, a picture
// of a few transparent pixels leaves that code compiled, and the frame that
// first shows a book's text has nothing to compile.

class QQuickWindow;

namespace PictureWarmup {

// Adds to window, for its next frame only, items that draw transparent
// pictures as the painted text's are drawn, and says whether it did: not
// for a null window, nor for the software scene graph, which compiles
// nothing.
bool install(QQuickWindow *window);

// The same items, whatever draws the window's scene graph: they go once a
// frame has been swapped after them.
void draw(QQuickWindow *window);

} // namespace PictureWarmup
