#pragma once
// A name on one line of a given width, for the views that shorten names
// (the session rows, the chat header): a stranger's mark (kxsendername.h) is
// always shown whole, and only the written name before it is shortened, so
// that no written name, however long, hides it. Only when even the mark alone
// is wider than the line is its account shortened.
#include <QFontMetrics>
#include <QString>

#include "app/common/kxsendername.h"

// The mark of `name` in at most `width` pixels: whole when it fits, else
// with its account shortened in its middle ("(wang…ng1, not in your
// contacts)"). Empty for an unmarked name.
QString kxFittedMark(const QFontMetrics& metrics, const KXShownName& name, int width);

// The mark of `name` broken after its account, for a line too narrow for the
// whole mark: the head ("(mallory,") and the rest ("not in your contacts)").
// Both empty for an unmarked name.
struct KXMarkParts {
    QString head, tail;
};
KXMarkParts kxMarkParts(const KXShownName& name);
// The same with the head in at most `width` pixels, its account shortened
// in its middle only when even the head is wider.
KXMarkParts kxFittedMarkParts(const QFontMetrics& metrics, const KXShownName& name, int width);

// `name` in at most `width` pixels: an unmarked name shortened at its end;
// a marked one as its written part, shortened to what the mark leaves of the
// line, a space and the mark (kxFittedMark).
QString kxFittedName(const QFontMetrics& metrics, const KXShownName& name, int width);
