# Sourced by the spreadsheet benchmarks: installs SheetJS (npm "xlsx") once into bench/.node, which git
# ignores, and points NODE_PATH at it.
sheetjs_dir="$PWD/bench/.node"
if [ ! -d "$sheetjs_dir/node_modules/xlsx" ]; then
  mkdir -p "$sheetjs_dir"
  (cd "$sheetjs_dir" && npm install --no-audit --no-fund xlsx@0.18.5 >/dev/null)
fi
export NODE_PATH="$sheetjs_dir/node_modules"
