#pragma once
// The transfer window's controller as the main window holds it: made with
// the main window controller, loaded at once, shown on request, handed
// every upload and every offered download (app/filetransfer).
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
