#ifndef WINDOWLOOK_H
#define WINDOWLOOK_H

// The window's icon, font and style, set once the QApplication exists; the
// program, its screenshot and the benchmarks of its window share them.
namespace WindowLook {

void Set();

} // namespace WindowLook

#endif // WINDOWLOOK_H
