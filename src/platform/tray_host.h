#pragma once

// Whether the desktop shows tray icons. Default GNOME and many window managers have none: an
// icon put in the tray there is never seen.

namespace torvel::platform {

// True when something shows tray icons now: a StatusNotifierWatcher on the session bus (where
// status-notifier hosts such as a panel register), or an owner of the X system-tray selection of
// the default screen (an XEmbed tray). Asks afresh each time, since a panel can come and go; a
// missing bus or display counts as no host.
bool tray_host_present();

}  // namespace torvel::platform
