#pragma once

// WebKit blinks a focused text field's caret for as long as the field keeps the focus, and every
// blink keeps the web process drawing at the display's rate: a window left with a field focused
// costs a few percent of a processor all day. GTK's own fields stop blinking once
// gtk-cursor-blink-timeout seconds have passed without input; the pages follow the same rule. A
// key, a click or the focus coming back starts the blinking again. A desktop set not to blink is
// left as it is. Main thread, once per process (later calls do nothing).

namespace torvel::shell::gtk {

void install_caret_blink_rest();

}  // namespace torvel::shell::gtk
