#!/bin/sh
# i386-python.sh FOLDER: Debian's i386 Python 3, unpacked from Debian's own
# i386 packages into FOLDER (fetched with apt-get download the first time,
# kept there for the next runs), never installed over the machine's Python.
# Prints the path of a command that runs it: the interpreter with the i386
# libraries it needs on the loader's path and Debian's pure-Python packages
# (pytest among them) on its own, since i386 and amd64 Python cannot be
# installed side by side.
set -eu
folder=$(realpath -m "$1")
# The interpreter, its standard library, and the libraries the machine's
# i386 packages lack (ctypes' libffi, the XML parser).
PACKAGES="python3.11-minimal:i386 libpython3.11-minimal:i386 libpython3.11-stdlib:i386
          libffi8:i386 libexpat1:i386"
python=$folder/root/usr/bin/python3.11
command=$folder/python3
if [ ! -x "$command" ]; then
  rm -rf "$folder/debs" "$folder/root"
  mkdir -p "$folder/debs" "$folder/root"
  # shellcheck disable=SC2086 # the package names are the words above
  (cd "$folder/debs" && apt-get download -q $PACKAGES >/dev/null 2>"$folder/debs/fetch.log") ||
    { echo "i386-python.sh: could not fetch Debian's i386 Python packages (see $folder/debs/fetch.log)" >&2
      exit 1; }
  for deb in "$folder"/debs/*.deb; do
    dpkg-deb --extract "$deb" "$folder/root"
  done
  cat > "$command.new" <<END
#!/bin/sh
LD_LIBRARY_PATH="$folder/root/usr/lib/i386-linux-gnu:$folder/root/lib/i386-linux-gnu\${LD_LIBRARY_PATH:+:\$LD_LIBRARY_PATH}"
PYTHONPATH="\${PYTHONPATH:+\$PYTHONPATH:}/usr/lib/python3/dist-packages"
export LD_LIBRARY_PATH PYTHONPATH
exec "$python" "\$@"
END
  chmod +x "$command.new"
  "$command.new" -c 'import ctypes, struct, sys; sys.exit(struct.calcsize("P") != 4)' ||
    { echo "i386-python.sh: the unpacked i386 Python does not run" >&2; exit 1; }
  mv "$command.new" "$command"
fi
echo "$command"
