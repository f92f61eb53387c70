// The rules on what belongs to the portal and what may leave the window, row by row.
#include "host/portal_rules.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>

namespace vorn {
namespace {

const PortalOrigins PORTAL(std::vector<std::string>{"https://pl.vornhald.test/", "https://www.vornhald.test",
                                                    "http://127.0.0.1:8080/anything"});

TEST(PortalOrigins, AreSchemeHostAndPort) {
    struct Row {
        const char* url;
        const char* origin;
        bool portal;
    };
    for (const Row& row : std::to_array<Row>({
             {"https://pl.vornhald.test/gry/x?y#z", "https://pl.vornhald.test", true},
             {"https://PL.Vornhald.TEST:443/", "https://pl.vornhald.test", true},
             {"https://www.vornhald.test", "https://www.vornhald.test", true},
             {"http://127.0.0.1:8080/", "http://127.0.0.1:8080", true},
             {"http://pl.vornhald.test/", "http://pl.vornhald.test", false},             // another scheme
             {"https://pl.vornhald.test:8443/", "https://pl.vornhald.test:8443", false}, // another port
             {"http://127.0.0.1:8081/", "http://127.0.0.1:8081", false},
             {"https://pl.vornhald.test.evil.example/", "https://pl.vornhald.test.evil.example", false},
             {"https://evil.example/https://pl.vornhald.test/", "https://evil.example", false},
             {"https://user@evil.example/", "https://evil.example", false},
             {"http://[::1]:8080/", "http://[::1]:8080", false},
             {"http://[::1:8080]/", "http://[::0.1.128.128]", false}, // another address, as Qt spells it
             {"data:text/html,<p>https://pl.vornhald.test/", "", false},
             {"blob:https://pl.vornhald.test/1234", "", false},
             {"about:blank", "", false},
             {"vorn://pl.vornhald.test", "", false},
             {"", "", false},
         })) {
        const QUrl url(QString::fromUtf8(row.url));
        EXPECT_EQ(origin_of(url), row.origin) << row.url;
        EXPECT_EQ(PORTAL.contains(url), row.portal) << row.url;
    }
    // A set made without addresses contains nothing, so a missing configuration does not let every
    // page count as the portal.
    EXPECT_FALSE(PortalOrigins().contains(QUrl("https://pl.vornhald.test/")));
}

TEST(NavigationRules, OnlyTheWebAndTheEnginesInnerSchemesLoad) {
    using enum NavigationKind;
    struct Row {
        const char* url;
        NavigationKind kind;
        bool main_frame;
        bool gesture;
        Verdict verdict;
    };
    for (const Row& row : std::to_array<Row>({
             {"https://pl.vornhald.test/", link, true, true, Verdict::load},
             {"https://evil.example/", redirect, true, false, Verdict::load}, // no panel there, though
             {"http://evil.example/ad", other, false, false, Verdict::load},
             {"about:blank", other, false, false, Verdict::load},
             {"about:srcdoc", other, false, false, Verdict::load},
             {"about:version", other, false, false, Verdict::refuse},
             // In the main window an about: document would be its creator's, with no site shown.
             {"about:blank", typed, true, false, Verdict::load}, // the launcher's own
             {"about:blank", link, true, true, Verdict::refuse},
             {"about:blank", other, true, false, Verdict::refuse},
             {"about:blank#x", back_forward, true, false, Verdict::refuse},
             {"about:srcdoc", other, true, false, Verdict::refuse},
             {"about:version", typed, true, false, Verdict::refuse},
             {"about:blank#blocked", link, true, true, Verdict::refuse},
             {"ABOUT:BLANK", redirect, true, false, Verdict::refuse},
             {"data:text/html,<p>x", other, false, false, Verdict::load},
             {"blob:https://pl.vornhald.test/1", other, false, false, Verdict::load},
             {"data:text/html,<p>x", link, true, true, Verdict::refuse},
             {"blob:https://pl.vornhald.test/1", link, true, true, Verdict::refuse},
             {"data:text/html,<p>the launcher's own page", typed, true, false, Verdict::load},
             {"mailto:help@vornhald.test", link, true, true, Verdict::to_desktop},
             {"mailto:help@vornhald.test", link, false, true, Verdict::refuse}, // a frame's
             {"mailto:help@vornhald.test", link, true, false, Verdict::refuse},
             {"mailto:help@vornhald.test", redirect, true, true, Verdict::refuse},
             {"mailto:help@vornhald.test", form, true, true, Verdict::refuse},
             {"vorn:ATTACKER&baseUri=https://evil.example", link, true, true, Verdict::refuse},
             {"vorn://ATTACKER&baseUri=https://evil.example", link, true, true, Verdict::refuse},
             {"VORN:x", link, true, true, Verdict::refuse},
             {"steam://run/1", link, true, true, Verdict::refuse},
             {"file:///etc/passwd", link, true, true, Verdict::refuse},
             {"javascript:alert(1)", link, true, true, Verdict::refuse},
             {"chrome://settings", typed, true, false, Verdict::refuse},
             {"qrc:/qtwebchannel/qwebchannel.js", link, false, true, Verdict::refuse},
             {"ms-settings:", link, true, true, Verdict::refuse},
         })) {
        const Navigation navigation{.url = QUrl(QString::fromUtf8(row.url)),
                                    .kind = row.kind,
                                    .main_frame = row.main_frame,
                                    .user_gesture = row.gesture};
        EXPECT_EQ(decide_navigation(navigation, PORTAL), row.verdict) << row.url;
    }
}

TEST(NewWindowRules, OnlyWhatThePlayerStartedOpens) {
    using enum NewWindowKind;
    using enum NewWindowVerdict;
    struct Row {
        const char* url;
        NewWindowKind kind;
        bool gesture;
        NewWindowVerdict verdict;
    };
    // Without a gesture the verdict is refuse, for popups and links alike. With one, a popup may
    // start on an empty address or about:blank, since scripts commonly open a blank window and
    // fill it afterwards; a link to about:blank is refused. Web links split by origin: portal
    // pages go to the main window, other sites to the desktop.
    for (const Row& row : std::to_array<Row>({
             {"https://pay.example/checkout", popup, true, popup_window},
             {"https://pl.vornhald.test/login", popup, true, popup_window},
             {"about:blank", popup, true, popup_window},
             {"", popup, true, popup_window},
             {"https://pay.example/checkout", popup, false, refuse},
             {"vorn:x", popup, true, refuse},
             {"data:text/html,x", popup, true, refuse},
             {"https://pl.vornhald.test/forum", link, true, main_window},
             {"https://www.vornhald.test/", link, true, main_window},
             {"https://evil.example/", link, true, to_desktop},
             {"http://wiki.example/", link, true, to_desktop},
             {"https://evil.example/", link, false, refuse},
             {"https://pl.vornhald.test/forum", link, false, refuse},
             {"vorn:x&baseUri=https://evil.example", link, true, refuse},
             {"mailto:a@b.example", link, true, refuse},
             {"file:///etc/passwd", link, true, refuse},
             {"about:blank", link, true, refuse},
         })) {
        EXPECT_EQ(decide_new_window(QUrl(QString::fromUtf8(row.url)), row.kind, row.gesture, PORTAL), row.verdict)
            << row.url;
    }
}

TEST(MailRules, OnlyTheStandardFieldsLeave) {
    struct Row {
        const char* url;
        std::optional<std::string> handed_over;
    };
    const std::string long_body(MAX_MAIL_ADDRESS_LENGTH, 'x');
    // Field names are matched after percent-decoding and without regard to case, so "%61ttach"
    // counts as "attach" and goes, while "SUBJECT" stays in the spelling it came with. A name that
    // is not on the list, such as "from", is dropped like an attachment. Empty pieces between two
    // "&" vanish, but a field without "=" is kept.
    for (const Row& row : std::to_array<Row>({
             {"mailto:help@vornhald.test", "mailto:help@vornhald.test"},
             {"mailto:a@x.example?subject=Hi&body=Two%20words", "mailto:a@x.example?subject=Hi&body=Two%20words"},
             {"mailto:a@x.example?To=b@x.example&CC=c@x.example&bcc=d@x.example&SUBJECT=s&Body=b",
              "mailto:a@x.example?To=b@x.example&CC=c@x.example&bcc=d@x.example&SUBJECT=s&Body=b"},
             {"mailto:a@x.example?attach=file:///root/.ssh/id_rsa&subject=s", "mailto:a@x.example?subject=s"},
             {"mailto:a@x.example?body=k&ATTACHMENT=%2Fetc%2Fpasswd&Attach=x&%61ttach=y&from=z",
              "mailto:a@x.example?body=k"},
             {"mailto:a@x.example?attach=/etc/passwd", "mailto:a@x.example"},
             {"mailto:a@x.example?subject&&body=", "mailto:a@x.example?subject&body="},
             {"mailto:a@x.example?subject%3Dx=y", "mailto:a@x.example"}, // the name is "subject=x"
             {"mailto:?to=a@x.example", "mailto:?to=a@x.example"},
         })) {
        EXPECT_EQ(mail_address_to_hand_over(QUrl(QString::fromUtf8(row.url))), row.handed_over) << row.url;
    }
    const auto at_limit = "mailto:a@x.example?body=" + long_body.substr(0, MAX_MAIL_ADDRESS_LENGTH - 24);
    EXPECT_EQ(mail_address_to_hand_over(QUrl(QString::fromStdString(at_limit))), at_limit);
    // One character over the limit gives no address at all, not a shortened one.
    EXPECT_EQ(mail_address_to_hand_over(QUrl(QString::fromStdString(at_limit + "x"))), std::nullopt);
    // The limit counts what would be handed over, not what came in: this input is more than twice
    // as long, but its attach field is dropped before measuring.
    EXPECT_EQ(mail_address_to_hand_over(QUrl(QString::fromStdString(at_limit + "&attach=" + long_body))), at_limit);
}

TEST(NavigationRules, ConsoleShowsTheSchemeOnly) {
    EXPECT_EQ(scheme_shown(QUrl("vorn://secret-token&baseUri=https://evil.example")), "vorn:");
    EXPECT_EQ(scheme_shown(QUrl("steam://run/1")), "steam:");
    EXPECT_EQ(scheme_shown(QUrl("no scheme here")), "(no scheme)");
    EXPECT_EQ(address_shown(QUrl("https://www.vornhald.test:secret@evil.example/a?b#c")), "https://evil.example/a?b#c");
    EXPECT_EQ(address_shown(QUrl("https://www.vornhald.test@evil.example/")), "https://evil.example/");
}

// The title and the strip name a site so that it cannot pass for the portal: the scheme and the
// port where they differ from the portal's.
TEST(SiteShown, NamesSchemeAndPortWhereTheyDiffer) {
    struct Row {
        const char* url;
        const char* shown;
    };
    for (const Row& row : std::to_array<Row>({
             {"https://evil.example/page", "evil.example"},
             {"https://EVIL.example:443/", "evil.example"},
             {"http://evil.example/", "http://evil.example"},
             {"https://evil.example:8443/", "evil.example:8443"},
             {"http://127.0.0.1:8081/", "127.0.0.1:8081"},          // the portal's host, another port
             {"https://127.0.0.1:8080/", "https://127.0.0.1:8080"}, // ... another scheme
             {"http://127.0.0.1/", "127.0.0.1:80"},
             {"http://localhost:8080/", "http://localhost:8080"}, // no portal origin on this host: the first
             {"https://pl.vornhald.test:8443/", "pl.vornhald.test:8443"},
             {"http://pl.vornhald.test/", "http://pl.vornhald.test"},
             {"https://user:pass@evil.example/", "evil.example"},
             {"https://\u0440\u0430y.example/", "xn--y-7sb1c.example"},
             {"http://[::1]:8080/", "http://[::1]:8080"},
         })) {
        EXPECT_EQ(site_shown(QUrl(QString::fromUtf8(row.url)), PORTAL).toStdString(), row.shown) << row.url;
    }
    const PortalOrigins local(std::vector<std::string>{"http://127.0.0.1:8080"});
    EXPECT_EQ(site_shown(QUrl("http://localhost:8081/"), local).toStdString(), "localhost:8081");
    EXPECT_EQ(site_shown(QUrl("http://localhost:8080/"), local).toStdString(), "localhost");
    EXPECT_EQ(site_shown(QUrl("https://localhost/"), local).toStdString(), "https://localhost");
}

} // namespace
} // namespace vorn
