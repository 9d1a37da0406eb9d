# Wine for the Windows programs, in a prefix of the caller's own, so that
# nothing of the user's wine setup counts:
#   . scripts/lib/wine.sh
#   use_wine_prefix FOLDER
# sets and exports WINEPREFIX, WINEDEBUG and WINEDLLOVERRIDES (no Mono or
# Gecko installers), and WINE and WINESERVER, the 64-bit programs.
use_wine_prefix() {
  WINEPREFIX=$1
  WINEDEBUG=-all
  WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
  WINE=/usr/lib/wine/wine64
  [ -x "$WINE" ] || WINE=wine64
  WINESERVER=/usr/lib/wine/wineserver64
  [ -x "$WINESERVER" ] || WINESERVER=wineserver
}
