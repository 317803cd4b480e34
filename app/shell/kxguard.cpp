/*
 * Checks computed rectangles before a widget gets them. setFrame and setBounds differ only in
 * their log text and share kxGuardApply, which either calls the setter or logs the refusal. Log
 * lines go to the installed sink, or to qWarning while it is empty.
 */
#include "app/shell/kxguard.h"

#include <QtGlobal>

#include "app/common/kxformat.h"
#include "app/shell/kxcheckfloat.h"

namespace {

KXGuard::LogSink& kxGuardLogSink() {
    static KXGuard::LogSink sink;
    return sink;
}

void kxGuardLog(const std::string& line) {
    if (kxGuardLogSink()) {
        kxGuardLogSink()(line);
    } else {
        qWarning("%s", line.c_str());
    }
}

// A null setter still answers true for a good rectangle.
bool kxGuardApply(const QRectF& rect, const KXGuard::RectSetter& set, const char* format) {
    if (KXCheckFloat::errorRect(rect)) {
        kxGuardLog(KXFormat::format(format, {KXGuard::rectText(rect)}));
        return false;
    }
    if (set) set(rect);
    return true;
}

// Six significant digits, so 1234567 reads "1.23457e+06".
std::string kxGuardNumber(double value) { return QString::number(value).toStdString(); }

}  // namespace

bool KXGuard::setFrame(const QRectF& rect, const RectSetter& set) {
    return kxGuardApply(rect, set, "the real test frame is error: %@");
}

bool KXGuard::setBounds(const QRectF& rect, const RectSetter& set) {
    return kxGuardApply(rect, set, "the real test bounds is error: %@");
}

std::string KXGuard::rectText(const QRectF& rect) {
    return "{{" + kxGuardNumber(rect.x()) + ", " + kxGuardNumber(rect.y()) + "}, {" + kxGuardNumber(rect.width()) +
           ", " + kxGuardNumber(rect.height()) + "}}";
}

void KXGuard::setLogSink(LogSink sink) { kxGuardLogSink() = std::move(sink); }
