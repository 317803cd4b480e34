/*
 * Builds the about texts and hands all three to the view in one call. The view has to be set
 * before awakeFromNib, which does nothing without one.
 */
#include "app/shell/kxaboutviewcontroller.h"

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "core/bridge/globalconfig.h"

std::string KXAboutViewController::versionText() {
    const GlobalConfig& config = GlobalConfig::instance();
    return KXFormat::format(kxText("Version %s (build %ld)"), {config.clientVersion(), config.buildNumber()});
}

std::string KXAboutViewController::companyText() { return kxText("company name"); }

void KXAboutViewController::awakeFromNib() {
    if (m_view) m_view->setAboutTexts(kxText("VelaKX"), versionText(), companyText());
}
