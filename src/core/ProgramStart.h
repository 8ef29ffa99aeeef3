#ifndef PROGRAMSTART_H
#define PROGRAMSTART_H

// What the program does before its application object exists, kept in one
// place for the program, its tests and its benchmarks.
namespace ProgramStart {

// Qt's own event loop on every thread instead of GLib's, unless the user
// chose with QT_NO_GLIB (set but empty, Qt takes GLib's). A running check
// wakes its threads a thousand times a second and more, and a wake-up through
// GLib's loop costs more than one through Qt's; nothing of GLib's is used.
void ChooseEventLoop();

} // namespace ProgramStart

#endif // PROGRAMSTART_H
