"""The desktop-neutral file manager interface (org.freedesktop.FileManager1)
for tests: ShowItems, ShowFolders and ShowItemProperties are answered and
recorded (read them back through org.freedesktop.DBus.Mock.GetCalls).
"""

BUS_NAME = "org.freedesktop.FileManager1"
MAIN_OBJ = "/org/freedesktop/FileManager1"
MAIN_IFACE = "org.freedesktop.FileManager1"
SYSTEM_BUS = False


def load(mock, _parameters):
    mock.AddMethods(MAIN_IFACE, [
        ("ShowItems", "ass", "", ""),
        ("ShowFolders", "ass", "", ""),
        ("ShowItemProperties", "ass", "", ""),
    ])
