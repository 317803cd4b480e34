// Prints the clipboard's text on the display it is started on, for the
// journeys that read what a window shows by copying it (a selectable text's
// selection); with --clear, empties the clipboard instead, so that a copy
// that did not happen is not mistaken for an earlier one. Exits 1 when the
// clipboard holds no text; the text ends with a line end.
#include <QClipboard>
#include <QGuiApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    QGuiApplication application(argc, argv);
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (argc > 1 && std::strcmp(argv[1], "--clear") == 0) {
        clipboard->clear();
        return 0;
    }
    // On X11 the owner's answer is awaited inside the call.
    const QString text = clipboard->text();
    if (text.isEmpty()) return 1;
    std::fputs(text.toUtf8().constData(), stdout);
    // Readers take whole lines.
    std::fputs("\n", stdout);
    return 0;
}
