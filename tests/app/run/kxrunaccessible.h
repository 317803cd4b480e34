#pragma once
// kx's controls as a person names them, read over the accessibility bus: the
// names, roles and places the program's widgets expose to a screen reader.
//
// The journey's private session bus runs the accessibility bus launcher
// (startAccessibilityBus(): it owns org.a11y.Bus and starts the
// accessibility bus, a dbus-daemon of its own, with the registry on it);
// kx asks the launcher for that bus at its start, as on a desktop
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON in its environment; an address given in
// AT_SPI_BUS_ADDRESS instead left its objects unregistered). AccessibleTree finds
// kx's connection there by its process id and walks its tree from the
// application's root object with QtDBus: for each object its name, its role
// ("push button", "text", "label", "list", ...), its states (only objects
// shown on the screen count) and its children. The calls of one level of
// the tree are made at once and their answers awaited together, so a walk
// of a few hundred objects takes some tens of milliseconds.
//
// Item views (lists, tables, trees) are not descended into: a list of
// 50,000 people would expose as many children; their rows are not controls
// a journey names. A walk stops after kMaxNodes objects.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <algorithm>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kxruntest {

// One control kx shows: its accessible name and role, its description (a
// tooltip), and where it lies on the screen (root coordinates).
struct AccessibleControl {
    std::string name;
    std::string role;
    std::string description;
    std::string service;
    std::string path;
    int x = 0, y = 0, width = 0, height = 0;
    int depth = 0;
    int parent = -1;  // its parent's place in the walk's list
    bool focused = false;
    std::pair<int, int> centre() const { return {x + width / 2, y + height / 2}; }
};

inline std::ostream& operator<<(std::ostream& out, const AccessibleControl& control) {
    return out << control.role << " \"" << control.name << "\"";
}

class AccessibleTree {
public:
    // The most objects one walk looks at.
    static constexpr std::size_t kMaxNodes = 3000;

    // A connection of the test's own to the accessibility bus at `address`,
    // under a name no other connection of the program uses.
    AccessibleTree(const std::string& address, const std::string& connectionName)
        : m_name(QString::fromStdString(connectionName)),
          m_bus(QDBusConnection::connectToBus(QString::fromStdString(address), m_name)) {}
    ~AccessibleTree() { QDBusConnection::disconnectFromBus(m_name); }
    AccessibleTree(const AccessibleTree&) = delete;
    AccessibleTree& operator=(const AccessibleTree&) = delete;

    bool connected() const { return m_bus.isConnected(); }

    // The unique name of the connection process `pid` holds on the bus;
    // empty while it has none.
    std::string serviceOf(int pid) const {
        const QDBusMessage names = m_bus.call(QDBusMessage::createMethodCall(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames"));
        if (names.type() != QDBusMessage::ReplyMessage || names.arguments().isEmpty()) return std::string();
        for (const QString& name : names.arguments().front().toStringList()) {
            if (!name.startsWith(':')) continue;
            QDBusMessage ask = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                              "org.freedesktop.DBus", "GetConnectionUnixProcessID");
            ask << name;
            const QDBusMessage owner = m_bus.call(ask);
            if (owner.type() == QDBusMessage::ReplyMessage && !owner.arguments().isEmpty() &&
                static_cast<int>(owner.arguments().front().toUInt()) == pid)
                return name.toStdString();
        }
        return std::string();
    }

    // Every control of `service` shown on the screen, parents before their
    // children, in the order of the tree's levels.
    std::vector<AccessibleControl> controls(const std::string& service) const {
        std::vector<AccessibleControl> found;
        const QString owner = QString::fromStdString(service);
        struct Place {
            QString path;
            int depth;
            int parent;
        };
        std::vector<Place> level = {{QStringLiteral("/org/a11y/atspi/accessible/root"), 0, -1}};
        std::set<QString> seen;
        std::size_t looked = 0;
        while (!level.empty() && looked < kMaxNodes) {
            struct Pending {
                QString path;
                int depth;
                int parent;
                QDBusPendingCall name, role, state, description, children;
            };
            std::vector<Pending> asked;
            for (const auto& [path, depth, parent] : level) {
                if (!seen.insert(path).second || looked++ >= kMaxNodes) continue;
                asked.push_back({path, depth, parent, property(owner, path, "Name"), call(owner, path, "GetRoleName"),
                                 call(owner, path, "GetState"), property(owner, path, "Description"),
                                 call(owner, path, "GetChildren")});
            }
            level.clear();
            for (Pending& pending : asked) {
                const QString role = firstArgument(pending.role).toString();
                // The application not (yet) exposing its objects.
                if (pending.depth == 0 && role.isEmpty()) return found;
                // Not shown (a page of a stack not current, a closed
                // popup): neither it nor its children count.
                const std::vector<unsigned> states = stateWords(pending.state);
                const bool showing = states.size() > 0 && (states[0] & (1u << kStateShowing));
                if (!showing && pending.depth > 0) continue;
                AccessibleControl control;
                control.name = variantText(firstArgument(pending.name));
                control.role = role.toStdString();
                control.description = variantText(firstArgument(pending.description));
                control.service = service;
                control.path = pending.path.toStdString();
                control.depth = pending.depth;
                control.parent = pending.parent;
                control.focused = states.size() > 0 && (states[0] & (1u << kStateFocused));
                found.push_back(std::move(control));
                if (kItemViews.count(role.toStdString())) continue;
                const int index = static_cast<int>(found.size()) - 1;
                for (const auto& [childService, childPath] : references(pending.children))
                    if (childService == owner) level.push_back({childPath, pending.depth + 1, index});
            }
        }
        return found;
    }

    // The names of an item view's first `count` rows (its children).
    std::vector<std::string> rows(const AccessibleControl& view, int count) const {
        std::vector<std::string> names;
        for (const AccessibleControl& row : rowControls(view, count)) names.push_back(row.name);
        return names;
    }
    // An item view's first `count` rows (its children), named, each located
    // on the screen when it answers.
    std::vector<AccessibleControl> rowControls(const AccessibleControl& view, int count) const {
        std::vector<AccessibleControl> found;
        const QString service = QString::fromStdString(view.service);
        QDBusPendingCall children = property(service, QString::fromStdString(view.path), "ChildCount");
        const int shown = std::min(count, firstArgument(children).value<QDBusVariant>().variant().toInt());
        for (int row = 0; row < shown; ++row) {
            QDBusMessage ask = QDBusMessage::createMethodCall(service, QString::fromStdString(view.path),
                                                              "org.a11y.atspi.Accessible", "GetChildAtIndex");
            ask << row;
            const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5000);
            if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) break;
            const QDBusArgument reference = reply.arguments().front().value<QDBusArgument>();
            QString childService;
            QDBusObjectPath childPath;
            reference.beginStructure();
            reference >> childService >> childPath;
            reference.endStructure();
            AccessibleControl control;
            control.service = view.service;
            control.path = childPath.path().toStdString();
            QDBusPendingCall name = property(service, childPath.path(), "Name");
            control.name = variantText(firstArgument(name));
            locate(control);
            found.push_back(std::move(control));
        }
        return found;
    }

    // Where `control` lies on the screen; false when it no longer answers.
    bool locate(AccessibleControl& control) const {
        QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromStdString(control.service),
                                                          QString::fromStdString(control.path),
                                                          "org.a11y.atspi.Component", "GetExtents");
        ask << 0u;  // screen coordinates
        const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
        const QDBusArgument extents = reply.arguments().front().value<QDBusArgument>();
        extents.beginStructure();
        extents >> control.x >> control.y >> control.width >> control.height;
        extents.endStructure();
        return true;
    }

    // The text a field or label holds (its text interface); nothing when it
    // has none.
    std::optional<std::string> text(const AccessibleControl& control) const {
        QDBusMessage ask =
            QDBusMessage::createMethodCall(QString::fromStdString(control.service),
                                           QString::fromStdString(control.path), "org.a11y.atspi.Text", "GetText");
        ask << 0 << -1;
        const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        return reply.arguments().front().toString().toStdString();
    }

    // Where the caret stands in a field (its text interface), in characters
    // from the text's start; nothing when it has none.
    std::optional<int> caretOffset(const AccessibleControl& control) const {
        QDBusMessage ask = QDBusMessage::createMethodCall(QString::fromStdString(control.service),
                                                          QString::fromStdString(control.path),
                                                          "org.freedesktop.DBus.Properties", "Get");
        ask << QStringLiteral("org.a11y.atspi.Text") << QStringLiteral("CaretOffset");
        const QDBusMessage reply = m_bus.call(ask, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
        bool ok = false;
        const int offset = reply.arguments().front().value<QDBusVariant>().variant().toInt(&ok);
        return ok ? std::optional<int>(offset) : std::nullopt;
    }

private:
    static constexpr unsigned kStateFocused = 12;
    static constexpr unsigned kStateShowing = 25;
    inline static const std::set<std::string> kItemViews = {"list", "list box", "table", "tree", "tree table"};

    QDBusPendingCall call(const QString& service, const QString& path, const char* method) const {
        return m_bus.asyncCall(QDBusMessage::createMethodCall(service, path, "org.a11y.atspi.Accessible", method),
                               5000);
    }
    QDBusPendingCall property(const QString& service, const QString& path, const char* name) const {
        QDBusMessage ask = QDBusMessage::createMethodCall(service, path, "org.freedesktop.DBus.Properties", "Get");
        ask << QStringLiteral("org.a11y.atspi.Accessible") << QString::fromLatin1(name);
        return m_bus.asyncCall(ask, 5000);
    }
    static QVariant firstArgument(QDBusPendingCall& pending) {
        pending.waitForFinished();
        const QDBusMessage reply = pending.reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            return QVariant();
        }
        return reply.arguments().front();
    }
    static std::string variantText(const QVariant& value) {
        if (value.canConvert<QDBusVariant>()) return value.value<QDBusVariant>().variant().toString().toStdString();
        return value.toString().toStdString();
    }
    static std::vector<unsigned> stateWords(QDBusPendingCall& pending) {
        std::vector<unsigned> words;
        const QVariant value = firstArgument(pending);
        if (!value.canConvert<QDBusArgument>()) return words;
        const QDBusArgument array = value.value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            unsigned word = 0;
            array >> word;
            words.push_back(word);
        }
        array.endArray();
        return words;
    }
    static std::vector<std::pair<QString, QString>> references(QDBusPendingCall& pending) {
        std::vector<std::pair<QString, QString>> found;
        const QVariant value = firstArgument(pending);
        if (!value.canConvert<QDBusArgument>()) return found;
        const QDBusArgument array = value.value<QDBusArgument>();
        array.beginArray();
        while (!array.atEnd()) {
            QString service;
            QDBusObjectPath path;
            array.beginStructure();
            array >> service >> path;
            array.endStructure();
            found.emplace_back(service, path.path());
        }
        array.endArray();
        return found;
    }

    QString m_name;
    QDBusConnection m_bus;
};

}  // namespace kxruntest
