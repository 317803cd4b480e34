# Precompiled headers of the libraries: each library parses the standard
# headers, and the Qt headers its sources use, once instead of once per unity
# unit. Each library builds its own header with its own options (the
# libraries differ in definitions, -fPIC and the sanitizer builds' coverage
# flags, so one header cannot serve them all), and only the headers of the
# Qt modules it links: a widget header still does not compile in a
# controller library. The small libraries, compiled in one unit, have none
# (but in the developer build, which compiles file by file). Only clang's
# builds (the sanitizer builds, and a developer build made with clang) use
# them: clang writes such a header in 2-4 s, while g++ spent as much system
# time writing and mapping its larger ones as it saved in parsing (the
# Release libraries and kx: 580+86 s of processor time without, 555+118 s
# with).
set(KX_PRECOMPILED_STANDARD <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <utility> <vector>)
set(KX_PRECOMPILED_QT_CORE ${KX_PRECOMPILED_STANDARD} <QObject> <QPointer> <QString> <QTimer> <QUrl>)
set(KX_PRECOMPILED_QT_GUI ${KX_PRECOMPILED_QT_CORE} <QImage> <QPainter>)
set(KX_PRECOMPILED_QT_WIDGETS ${KX_PRECOMPILED_QT_GUI} <QLabel> <QPushButton> <QVBoxLayout> <QWidget>)

option(KX_PRECOMPILE_LIBRARIES "Precompile the libraries' common headers" ON)

# kx_precompile_headers(target STANDARD|QT_CORE|QT_GUI|QT_WIDGETS)
function(kx_precompile_headers target set)
  if(KX_PRECOMPILE_LIBRARIES AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_precompile_headers(${target} PRIVATE ${KX_PRECOMPILED_${set}})
  endif()
endfunction()

# kx_precompile_headers_file_by_file(target SET): a small library, one unity
# unit in the other builds, parses its common headers once per source in the
# developer build (KX_DEV_BUILD), which compiles file by file; there it gets
# a precompiled header too.
function(kx_precompile_headers_file_by_file target set)
  if(KX_DEV_BUILD)
    kx_precompile_headers(${target} ${set})
  endif()
endfunction()
