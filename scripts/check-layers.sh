#!/bin/sh
# Checks that each folder of the core includes only the folders beneath it, so
# that the layers stay what the folder names promise and no circle creeps in.
#   scripts/check-layers.sh
set -eu
cd "$(dirname "$0")/.."
status=0
# folder: the folders it may include (besides itself)
allowed() {
  case "$1" in
    image | ports) echo "" ;;
    settings | link) echo "ports" ;;
    sim) echo "ports link settings" ;;
    isp) echo "ports link settings image" ;;
    texts) echo "ports link settings image isp" ;;
    ui) echo "ports link settings image isp texts" ;;
  esac
}
for folder in image ports settings link sim isp texts ui; do
  for used in $(grep -rhoE '^#include "[a-z0-9_]+/' "src/$folder" | sed 's/#include "//; s/\///' | sort -u); do
    [ "$used" = "$folder" ] && continue
    case " $(allowed "$folder") " in
      *" $used "*) ;;
      *)
        echo "layers: src/$folder includes src/$used:"
        grep -rnE "^#include \"$used/" "src/$folder" | sed 's/^/  /'
        status=1
        ;;
    esac
  done
done
# The core is portable: platform headers belong to the adapters.
if grep -rnE '^#include <(Q[A-Za-z]+|hidapi|libudev|unistd|fcntl|poll|pthread|windows|sys/)' \
    src/image src/ports src/settings src/link src/sim src/isp src/texts src/ui; then
  echo "layers: the core includes the platform headers above"
  status=1
fi
exit $status
