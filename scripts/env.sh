# Shared environment for build.sh and the scripts it calls (sourced, not run).
: "${QRX_BUILD_ROOT:=$ROOT/build}"
export QRX_BUILD_ROOT
: "${QRX_CACHE_DIR:=$ROOT/.cache}"
export QRX_CACHE_DIR
: "${WINEPREFIX:=$ROOT/.wineprefix}"
export WINEPREFIX
export WINEARCH=win64
export WINEDEBUG=-all
# (winemenubuilder off: Wine would copy every shortcut the tests make into
# the Linux desktop and menus of the account that runs them.)
export WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d"

QRX_XVFB_PID=""
# Starts a private Xvfb on a free display and stops it when the shell exits.
qrx_start_display() {
  local n
  for n in $(seq 91 199); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      QRX_XVFB_PID=$!
      local i
      for i in $(seq 1 100); do
        [ -e "/tmp/.X11-unix/X$n" ] && break
        sleep 0.1
      done
      if kill -0 "$QRX_XVFB_PID" 2>/dev/null; then
        export DISPLAY=":$n"
        trap 'qrx_stop_display' EXIT
        return 0
      fi
    fi
  done
  echo "no free X display" >&2
  return 1
}

qrx_stop_display() {
  wineserver -k >/dev/null 2>&1 || true
  if [ -n "$QRX_XVFB_PID" ]; then kill "$QRX_XVFB_PID" 2>/dev/null || true; fi
}

# Creates the project-local 64-bit prefix on first use; mono and gecko are
# switched off so Wine asks for no downloads.
qrx_wine_prefix() {
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # Wine links the account's shell folders (Desktop, Documents, ...) to the
  # Linux home folder: the tests' shortcuts, and the folders a removal finds
  # empty, would be the home folder of whoever runs them. Each becomes a
  # folder of the prefix's own.
  local link
  for link in "$WINEPREFIX"/drive_c/users/*/{Desktop,Documents,Downloads,Music,Pictures,Videos,Templates}; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
  done
  # A 64-bit-only prefix never runs the 32-bit part of wineboot, so the
  # 32-bit registry view lacks the folder values a real 64-bit Windows has.
  if ! wine reg query 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir >/dev/null 2>&1; then
    wine reg add 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion' /v ProgramFilesDir /t REG_SZ /d 'C:\Program Files (x86)' /f >/dev/null 2>&1
    wine reg add 'HKLM\Software\Wow6432Node\Microsoft\Windows\CurrentVersion' /v CommonFilesDir /t REG_SZ /d 'C:\Program Files (x86)\Common Files' /f >/dev/null 2>&1
    mkdir -p "$WINEPREFIX/drive_c/Program Files (x86)/Common Files"
    wineserver -w || true
  fi
  # Wine's own Tahoma and Marlett (package fonts-wine) are not picked up from
  # Debian's data folder; in the prefix's Fonts folder they are. Without them
  # the dialogs fall back to a wider font and the caption buttons lose their
  # glyphs.
  local f
  for f in tahoma.ttf tahomabd.ttf marlett.ttf; do
    if [ -f "/usr/share/wine/fonts/$f" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/$f" ]; then
      cp "/usr/share/wine/fonts/$f" "$WINEPREFIX/drive_c/windows/Fonts/$f"
    fi
  done
  # The prefix reports Windows 10, as the machines the installer is used on do
  # (Wine's own default is Windows 7). A test of an older release sets the
  # version for its own program under HKCU\Software\Wine\AppDefaults\<exe>.
  # Checked on every use, so that prefixes made before this setting get it too.
  if ! wine reg query 'HKCU\Software\Wine' /v Version 2>/dev/null | grep -qi 'win10'; then
    wine reg add 'HKCU\Software\Wine' /v Version /t REG_SZ /d win10 /f >/dev/null 2>&1 || true
    wineserver -w || true
  fi
  # Unmanaged X11 windows: without a window manager Wine would otherwise wait
  # about 2 s for every top-level window that is hidden.
  if [ ! -f "$WINEPREFIX/.qrx-unmanaged" ]; then
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    wineserver -w || true
    touch "$WINEPREFIX/.qrx-unmanaged"
  fi
}
