#include "app/common/widgets/kxnameline.h"

#include <optional>

namespace {

QString kxNameLineMark(const QString& account) { return QString::fromStdString(kxStrangerMark(account.toStdString())); }

}  // namespace

QString kxFittedMark(const QFontMetrics& metrics, const KXShownName& name, int width) {
    if (!name.marked()) return QString();
    const QString account = QString::fromStdString(name.account);
    const QString whole = kxNameLineMark(account);
    if (metrics.horizontalAdvance(whole) <= width) return whole;
    // What the mark takes without its account, then the account shortened
    // into the rest (down to "…" alone).
    const int frame = metrics.horizontalAdvance(kxNameLineMark(QString()));
    // Its end kept too: accounts often differ there ("wang.zong1", "wang.zong2").
    return kxNameLineMark(metrics.elidedText(account, Qt::ElideMiddle, std::max(0, width - frame)));
}

namespace {

// The mark's own words around its account: "(" and ", not in your
// contacts)"; the head keeps what follows the account up to the first
// blank (the comma). Empty when the mark has no place for the account.
struct KXMarkFrame {
    QString before, joined, tail;
};
std::optional<KXMarkFrame> kxNameLineMarkFrame() {
    const QString frame = kxNameLineMark(QStringLiteral("%@"));
    const qsizetype at = frame.indexOf(QStringLiteral("%@"));
    if (at < 0) return std::nullopt;
    const QString after = frame.mid(at + 2);
    const qsizetype blank = after.indexOf(QLatin1Char(' '));
    return KXMarkFrame{frame.left(at), blank < 0 ? after : after.left(blank),
                       blank < 0 ? QString() : after.mid(blank + 1)};
}

}  // namespace

KXMarkParts kxMarkParts(const KXShownName& name) {
    if (!name.marked()) return {};
    const QString account = QString::fromStdString(name.account);
    const auto frame = kxNameLineMarkFrame();
    if (!frame) return {kxNameLineMark(account), QString()};
    return {frame->before + account + frame->joined, frame->tail};
}

KXMarkParts kxFittedMarkParts(const QFontMetrics& metrics, const KXShownName& name, int width) {
    if (!name.marked()) return {};
    const auto frame = kxNameLineMarkFrame();
    if (!frame) return {kxFittedMark(metrics, name, width), QString()};
    const QString account = QString::fromStdString(name.account);
    const int around = metrics.horizontalAdvance(frame->before + frame->joined);
    const QString shown = metrics.horizontalAdvance(account) + around <= width
                              ? account
                              : metrics.elidedText(account, Qt::ElideMiddle, std::max(0, width - around));
    return {frame->before + shown + frame->joined, frame->tail};
}

QString kxFittedName(const QFontMetrics& metrics, const KXShownName& name, int width) {
    const QString written = QString::fromStdString(name.written);
    if (!name.marked()) return metrics.elidedText(written, Qt::ElideRight, width);
    const QString mark = kxFittedMark(metrics, name, width);
    const int left = width - metrics.horizontalAdvance(QLatin1Char(' ') + mark);
    const QString front = left > 0 ? metrics.elidedText(written, Qt::ElideRight, left) : QString();
    return front.isEmpty() ? mark : front + QLatin1Char(' ') + mark;
}
