#ifndef PROGRAMSTART_H
#define PROGRAMSTART_H

// What the program does around the creation of its application object, kept
// in one place for the program and for everything that measures its window.
namespace ProgramStart {

// Before the application object exists: the event loop that Qt builds for
// every thread. Qt's own loop instead of GLib's, unless the user chose with
// QT_NO_GLIB (set but empty, Qt takes GLib's). A running check wakes the
// window's thread with every tick and every reply, and a wake-up costs less
// through Qt's loop than through GLib's; nothing of GLib's is used here.
void ChooseEventLoop();

// After the QApplication exists: the window's icon, font and style.
void SetLook();

} // namespace ProgramStart

#endif // PROGRAMSTART_H
