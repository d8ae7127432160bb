#!/bin/bash
# The release rebuilt elsewhere gives the same bytes: it is made here, then
# again from a copy of the tracked files in another folder, as another user
# and under another clock, and the exe and the zip are compared byte for byte.
# Run as root (it makes the other user), from a git checkout.
set -euo pipefail
cd "$(dirname "$0")/../.."

user=svcrestart-rebuild
if ! id -u "$user" >/dev/null 2>&1; then
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
fi
commit=$(git rev-parse HEAD)
epoch=$(git log -1 --format=%ct HEAD)

# The tree as it is, changes included.
SVCRESTART_ALLOW_CHANGES=1 bash scripts/release.sh >/dev/null
zip_name=$(cd dist && ls svcrestart-*-win32.zip)

other=$(mktemp -d /tmp/svcrestart-rebuild-XXXXXX)
trap 'rm -rf "$other"' EXIT
mkdir "$other/tree"
git ls-files -z | xargs -0 cp --parents -t "$other/tree"
chown -R "$user" "$other"
# Two years and a day later, by the clock of everything the build runs.
runuser -u "$user" -- env HOME="$other" SVCRESTART_COMMIT="$commit" SOURCE_DATE_EPOCH="$epoch" \
    faketime -f "+731d" bash "$other/tree/scripts/release.sh" >"$other/release.log" 2>&1 ||
    { cat "$other/release.log"; echo "FAILED: the rebuild as $user did not finish" >&2; exit 1; }

status=0
for file in "build/i686/svcrestart.exe" "dist/$zip_name" "dist/svcrestart.exe" "dist/SHA256SUMS"; do
    if cmp -s "$file" "$other/tree/$file"; then
        echo "$file: the same bytes"
    else
        echo "FAILED: $file differs from the rebuild's:" >&2
        cmp -l "$file" "$other/tree/$file" | head -5 >&2 || true
        status=1
    fi
done
(cd dist && sha256sum -c --quiet SHA256SUMS) || status=1

# In a checkout whose tracked files have changes, a release is refused
# before anything is built, and the changed file is named.
clone=$other/clone
git clone -q . "$clone"
# The script as it is here, which the clone of the commit may not have yet.
cp scripts/release.sh "$clone/scripts/release.sh"
echo "changed" >>"$clone/LICENSE"
if (cd "$clone" && bash scripts/release.sh >"$other/refused.log" 2>&1); then
    echo "FAILED: a release was made from a tree with uncommitted changes" >&2
    status=1
elif ! grep -q "LICENSE" "$other/refused.log" || [ -e "$clone/dist" ]; then
    echo "FAILED: the refusal does not name LICENSE, or something was made:" >&2
    cat "$other/refused.log" >&2
    status=1
else
    echo "a tree with uncommitted changes: refused, naming the file"
fi
exit $status
