#!/usr/bin/env bash
# Takes the README's screenshot: Vexmira under Xvfb, listing a small folder of sample files that
# this script makes itself. Usage: tools/screenshot.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshot.png}
[ -x build/tools/vexmira-probe ] || { cmake -S . -B build -G Ninja >/dev/null && cmake --build build --target vexmira-probe; }

demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
mkdir -p "$demo/Sample CD/Clips" "$demo/Sample CD/Music" "$demo/Sample CD/Pictures" "$demo/Sample CD/Tables"
cd "$demo/Sample CD"
printf 'Read me first.\r\n' > readme.txt
printf '[Setup]\r\nPath=C:\\SUITE\r\n' > setup.ini
printf '{\\rtf1\\ansi Letter}' > letter.rtf
printf '<html><body>Index</body></html>' > index.htm
head -c 40000 /dev/zero > intro.avi
head -c 12000 /dev/zero > theme.mid
head -c 88200 /dev/zero > chime.wav
head -c 5120 /dev/zero > cover.bmp
head -c 2048 /dev/zero > logo.pcx
head -c 766 /dev/zero > folder.ico
head -c 4096 /dev/zero > stock.dbf
head -c 1024 /dev/zero > show.hpt
head -c 2048 /dev/zero > project.mmp
head -c 30000 /dev/zero > setup.exe
head -c 300 /dev/zero > notes.doc
cd - >/dev/null
xvfb-run -a -s "-screen 0 1280x800x24" build/tools/vexmira-probe screenshot "$out" "$demo/Sample CD"
echo "wrote $out"
