'''A notification server that takes its name and then stops answering.

Parameters: "hang" names the method that never answers in time
("GetCapabilities", the default, or "Notify"); "capabilities" as for the
notification_daemon template. The hanging method sleeps for "seconds"
(default 30) before it answers, which holds up the whole mock: a client
that waits for it is stuck for that long.
'''
import time

BUS_NAME = 'org.freedesktop.Notifications'
MAIN_OBJ = '/org/freedesktop/Notifications'
MAIN_IFACE = 'org.freedesktop.Notifications'
SYSTEM_BUS = False


def load(mock, parameters):
    caps = parameters.get('capabilities', 'body body-markup actions').split()
    hang = parameters.get('hang', 'GetCapabilities')
    seconds = float(parameters.get('seconds', 30))
    mock.next_id = 1
    mock.hang_seconds = seconds
    mock.sleep = time.sleep
    pause = 'self.sleep(self.hang_seconds)\n'
    capabilities = f'ret = {repr(caps)}'
    notify = 'ret = self.next_id\nself.next_id += 1'
    mock.AddMethods(MAIN_IFACE, [
        ('GetCapabilities', '', 'as', (pause if hang == 'GetCapabilities' else '') + capabilities),
        ('Notify', 'susssasa{sv}i', 'u', (pause if hang == 'Notify' else '') + notify),
        ('CloseNotification', 'i', '', ''),
        ('GetServerInformation', '', 'ssss', 'ret = ("hung", "test", "1.0", "1.2")'),
    ])
