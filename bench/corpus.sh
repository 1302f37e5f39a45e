# Shared by the benchmark scripts (sourced, with `root` and `cache` set):
# packages installed on demand and the Linux kernel corpus, unpacked once into
# $cache/linux.

if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi
need_package() {  # command package
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "Instalando $2…" >&2
  $SUDO apt-get install -y -qq "$2" </dev/null >&2
}

# A minimal project in a corpus. The corpus is also made a git repository of
# its own (without commits), so that ignore files of the folders above it (this
# checkout ignores bench/.cache/) stop at its top, for zorv and ripgrep alike.
# The project id begins with eight hex digits taken from the name, so that each
# corpus has a working area of its own.
make_project() {  # dir name
  [ -d "$1/.git" ] || git -C "$1" init -q
  local prefix
  prefix=$(printf '%s' "$2" | md5sum | cut -c1-8)
  cat >"$1/velmora-doc.toml" <<EOF
[project]
id = "$prefix-0000-4000-8000-00000000be0c"
name = "$2"
EOF
}

prepare_linux() {
  local dir="$cache/linux"
  [ -f "$dir/.corpus-ready" ] && return 0
  local tarball
  tarball=$(ls /usr/src/linux-source-*.tar.* 2>/dev/null | sort -V | tail -1 || true)
  if [ -z "$tarball" ]; then
    echo "Instalando linux-source…" >&2
    $SUDO apt-get install -y -qq linux-source </dev/null >&2
    tarball=$(ls /usr/src/linux-source-*.tar.* | sort -V | tail -1)
  fi
  echo "Desempaquetando $tarball…" >&2
  rm -rf "$dir" "$cache/linux.tmp"
  mkdir -p "$cache/linux.tmp"
  tar -xf "$tarball" -C "$cache/linux.tmp"
  mv "$cache/linux.tmp"/linux-source-* "$dir"
  rmdir "$cache/linux.tmp"
  # Debian's packaging adds "/*" and "!/debian/" to the top .gitignore, which
  # would hide the whole upstream tree; the corpus is the upstream tree.
  sed -i '/^\/\*$/d; /^!\/debian\/$/d' "$dir/.gitignore"
  make_project "$dir" linux
  touch "$dir/.corpus-ready"
}

