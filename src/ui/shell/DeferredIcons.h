#pragma once

class QApplication;

namespace corvane {

// Lets the application's style hand out the toolbar and menu bar extension icons without reading
// them until they are first drawn. Reading any image file loads every image format plugin the
// toolkit finds (to ask each whether it reads the format), and every menu bar makes its hidden
// overflow button's icon as it is built: that would come before the main window's first paint.
// Everything else the style draws stays as it was.
void deferStandardIcons(QApplication &app);

} // namespace corvane
