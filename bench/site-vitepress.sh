#!/usr/bin/env bash
# The `vitepress` mode of bench/site (see there): the real site build with the
# generated sidebar against VitePress building the same pages with an empty
# sidebar, on copies of the knowledge bases of bench/knowledge.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
cache="$root/bench/.cache"
sizes=("$@")
((${#sizes[@]})) || sizes=(1000 2000 10000)
for n in "${sizes[@]}"; do
  [[ "$n" =~ ^[1-9][0-9]*$ && "$n" -ge 100 && "$n" -le 99999 ]] ||
    { echo "número de notas no válido: $n (de 100 a 99999)" >&2; exit 2; }
done
read -r -a configs <<<"${CONFIGS:-init earlier}"
read -r -a builds <<<"${BUILDS:-zorv floor}"
builds_has() { [[ " ${builds[*]} " == *" $1 "* ]]; }

source "$root/bench/corpus.sh"
[ -x /usr/bin/time ] || need_package /usr/bin/time time
need_package node nodejs
need_package npm npm
need_package python3 python3

if [ -n "${ZORV_BIN:-}" ]; then
  zorv=$(realpath "$ZORV_BIN")
else
  "$root/scripts/build" Release zorv
  zorv="$root/build/Release/zorv"
fi

# The per-user folder holds the shared VitePress, kept between runs.
home="$cache/site-vitepress-home"
mkdir -p "$home"
export VELMORA_DOC_CONFIG_DIR="$home" ZORV_NO_PROGRESS=1
vitepress="$home/vitepress/node_modules/vitepress"
if [ ! -f "$vitepress/package.json" ]; then
  echo "Instalando VitePress con zorv site setup…" >&2
  "$zorv" site setup >&2
fi
script="$vitepress/bin/vitepress.js"

# The configuration `zorv init` writes, taken from a scratch project.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && "$zorv" init --yes --name bench >/dev/null 2>&1)
init_config="$scratch/docs/.vitepress/config.mts"
[ -f "$init_config" ] || { echo "zorv init no escribió docs/.vitepress/config.mts" >&2; exit 1; }
# The one earlier versions wrote.
earlier_config="$scratch/earlier.mts"
cat >"$earlier_config" <<'TS'
// Sidebar regenerado por `zorv site sync|dev|build` (no editar).
import sidebar from './sidebar.generated.json'

// Generado por velmora-doc — edítalo libremente, no se regenera si existe.
// Sin `import ... from 'vitepress'` en tiempo de ejecución: así funciona también
// con VitePress compartido (`zorv site setup`) o global (`npm i -g vitepress`).
export default {
  title: 'bench',
  description: 'Documentación generada con velmora-doc',
  lang: 'es',
  cleanUrls: true,
  themeConfig: {
    sidebar,
    search: { provider: 'local' },
  },
} satisfies import('vitepress').UserConfig
TS

load() { cut -d' ' -f1-3 /proc/loadavg; }

# A copy of knowledge-N: the notes and the cited files as hard links, the
# section index pages that bench/knowledge's `zorv sync` wrote included.
prepare_copy() {  # notes
  local n=$1 base="$cache/knowledge-$1" dir="$cache/site-vitepress-$1"
  [ -f "$base/.bench-ready" ] || PREPARE_ONLY=1 ZORV_BIN="$zorv" "$root/bench/knowledge" "$n" >&2
  rm -rf "$dir"
  mkdir -p "$dir"
  # Hard links, so nothing written in the copy may be written through them:
  # the project's own files are made anew.
  for entry in "$base"/*; do
    case $(basename "$entry") in docs | llms.txt | velmora-doc.toml) continue ;; esac
    cp -al "$entry" "$dir/"
  done
  make_project "$dir" "site-vitepress-$n"
  mkdir -p "$dir/docs/.vitepress"
}

# Prints: seconds, peak MB, site MB, pages, median page KB, largest page KB.
measure_dist() {  # dir seconds kb
  local dist="$1/docs/.vitepress/dist"
  local site pages
  site=$(du -sb "$dist" | cut -f1)
  find "$dist" -name '*.html' -printf '%s\n' | sort -n | awk -v s="$2" -v kb="$3" -v site="$site" '
    { v[NR] = $1 }
    END { printf "%8.1f s  %7.0f MB peak  %8.1f MB site  %6d pages  median %7.1f KB  largest %8.1f KB",
          s, kb / 1024, site / 1048576, NR, v[int((NR + 1) / 2)] / 1024, v[NR] / 1024 }'
}

timed() {  # dir label command...
  local dir=$1 label=$2
  shift 2
  local memfile start end before after secs kb
  memfile=$(mktemp)
  rm -rf "$dir/docs/.vitepress/dist" "$dir/docs/.vitepress/cache"
  before=$(load)
  start=$(date +%s%N)
  if ! (cd "$dir" && /usr/bin/time -f %M -o "$memfile" "$@" </dev/null >"$dir.log" 2>&1); then
    end=$(date +%s%N)
    printf '  %-34s FAILED after %.0f s (load %s): %s\n' "$label" "$(awk -v a="$start" -v b="$end" \
      'BEGIN { print (b - a) / 1e9 }')" "$before" "$(grep -m1 -e 'heap out of memory' -e 'Error' "$dir.log" || tail -1 "$dir.log")"
    rm -f "$memfile"
    return 0
  fi
  end=$(date +%s%N)
  after=$(load)
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", (b - a) / 1e9 }')
  kb=$(tail -1 "$memfile")
  rm -f "$memfile"
  printf '  %-34s %s  load %s -> %s\n' "$label" "$(measure_dist "$dir" "$secs" "$kb")" "$before" "$after"
}

echo "zorv: $zorv; VitePress $(node -p "require('$vitepress/package.json').version"); node $(node --version);" \
  "$(nproc) processors; load average: $(load)"
for n in "${sizes[@]}"; do
  dir="$cache/site-vitepress-$n"
  prepare_copy "$n"
  echo
  echo "== knowledge-$n =="
  for config in "${configs[@]}"; do
    case $config in
      init) cp "$init_config" "$dir/docs/.vitepress/config.mts" ;;
      earlier) cp "$earlier_config" "$dir/docs/.vitepress/config.mts" ;;
      *) echo "configuración desconocida: $config" >&2; exit 2 ;;
    esac
    if builds_has zorv; then
      timed "$dir" "zorv site build ($config)" "$zorv" site build
      grep -m1 '^sitio:' "$dir.log" | sed 's/^/    /' || true
      if [ -d "$dir/docs/.vitepress/dist" ]; then
        python3 "$root/bench/site-reach.py" "$dir/docs/.vitepress/dist" | sed 's/^/    /'
      fi
    fi
    if builds_has floor; then
      (cd "$dir" && "$zorv" site sync >/dev/null 2>&1)
      printf '[]' >"$dir/docs/.vitepress/sidebar.generated.json"
      timed "$dir" "floor: empty sidebar ($config)" node "$script" build "$dir/docs"
    fi
  done
done
