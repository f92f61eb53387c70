/*
 * Builds the portal window's parts and joins them in the order their dependencies set: profile,
 * page, view, then channel and bridge, and last the parts that follow the page. The notice comes
 * at construction or later through hand_notice_to_pages, which completes the record shared with
 * the page-load hook. load() may run first, while the window is hidden and muted; open() then
 * shows it without loading again.
 */
#include "host/window.h"

#include "host/foreign_page_strip.h"
#include "host/inject.h"
#include "host/launcher_script.h"
#include "host/load_bar.h"
#include "host/portal_page.h"
#include "host/portal_profile.h"
#include "host/portal_view.h"
#include "host/raise_server.h"
#include "host/window_place.h"
#include "platform/boundary.h"

#include <QWebChannel>
#include <QWebEngineProfile>
#include <QWebEngineScriptCollection>
#include <QWebEngineView>

namespace vorn {
namespace {

constexpr const char* BRIDGE_OBJECT = "api"; // channel.objects.api in bridge.js

} // namespace

PortalWindow::PortalWindow(const WindowSettings& settings, std::optional<Notice> update_data) : PortalWindow(settings) {
    // The delegated constructor has finished by now, so offline_ and record_, which this call
    // dereferences, are set.
    hand_notice_to_pages(std::move(update_data));
}

PortalWindow::PortalWindow(const WindowSettings& settings) : first_address_(settings.first_address) {
    const auto storage = profile_storage_place(settings.storage_dir);
    profile_ = make_portal_profile(storage, profile_cache_place(settings.cache_dir));
    PortalPage::refuse_downloads(profile_.get());

    // Shared, since the offline page's address check below keeps its own reference to these rules.
    auto rules = std::make_shared<const PageRules>(PortalOrigins(settings.portal_origins), settings.opener,
                                                   QUrl(QString::fromStdString(first_address_)));
    auto page = std::make_unique<PortalPage>(profile_.get(), rules);
    view_ = std::make_unique<PortalView>(settings.opener);
    // Done before the move into page_, which holds the page as a plain QWebEnginePage.
    page->set_window(view_.get());
    page_ = std::move(page);
    channel_ = std::make_unique<QWebChannel>();
    api_ = std::make_unique<Api>(view_.get(), settings.default_base_uri, settings.opener, rules->portal);
    channel_->registerObject(BRIDGE_OBJECT, api_.get());
    // Scripts of the page's own main world cannot reach a channel set in ApplicationWorld; the
    // launcher's scripts have to run in that world to use it.
    page_->setWebChannel(channel_.get(), QWebEngineScript::ApplicationWorld);
    page_->scripts().insert(launcher_script("vorn-webchannel", script_resource(":/qtwebchannel/qwebchannel.js")));
    page_->scripts().insert(launcher_script("vorn-bridge", script_resource(":/vorn/scripts/bridge.js")));
    page_->scripts().insert(
        launcher_script("vorn-refused-scripts", script_resource(":/vorn/scripts/refused_scripts_watch.js")));

    view_->setPage(page_.get());
    view_->setWindowTitle(ForeignPageStrip::TITLE);
    auto* strip = new ForeignPageStrip(view_.get(), rules->portal, QUrl(QString::fromStdString(first_address_)));
    QObject::connect(page_.get(), &QWebEnginePage::urlChanged, strip,
                     guard("the foreign page's strip", [strip](const QUrl& url) { strip->show_for(url); }));
    view_->resize(WANTED_PAGE_AREA);
    // Kept beside the profile, where the instance lock lives.
    placement_ = new WindowPlacement(view_.get(), storage / "window.json");
    new LoadBar(view_.get());
    // Its notice comes with hand_notice_to_pages; a page that loads before waits for it.
    offline_ = new OfflinePage(
        page_.get(), std::nullopt, settings.offline,
        [rules](const QUrl& address) { return rules->portal.contains(address); },
        QUrl(QString::fromStdString(first_address_)));
    record_ = std::make_shared<NoticeRecord>();
    register_page_hook(view_.get(), {settings.portal_origins, settings.update_site, settings.injection_delay}, record_);
}

void PortalWindow::hand_notice_to_pages(std::optional<Notice> update_data) {
    const bool redraw = update_data && offline_->shown();
    offline_->set_notice(update_data);
    // Moves from update_data, so it has to follow set_notice, which still needs the value.
    record_->complete_with(std::move(update_data));
    // An offline page shown while the stages ran has no notice yet: the next try, now instead of
    // at its retry time, brings it (or the portal).
    if (redraw) {
        offline_->retry();
    }
}

// Defined here, where the types that the header only declares are complete, as the unique_ptr
// members need for deletion.
PortalWindow::~PortalWindow() = default;

QWebEngineView* PortalWindow::view() const {
    return view_.get();
}

void PortalWindow::load() {
    // open() calls load() too; without this check a page already loading hidden would start over.
    if (loading_) {
        return;
    }
    loading_ = true;
    // An ad's sound would be the portal heard before it is shown.
    page_->setAudioMuted(!view_->isVisible());
    view_->setUrl(QUrl(QString::fromStdString(first_address_)));
}

void PortalWindow::open() {
    load();
    placement_->show();
    // Sound returns only after show(), since load() mutes the page while the view is hidden.
    page_->setAudioMuted(false);
}

} // namespace vorn
