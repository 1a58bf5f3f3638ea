#!/usr/bin/env bash
# Packs a built bundle for the release feed: a gzip tar of the bundle directory, its minisign
# signature (made with the real `minisign` command), and latest.json for one platform key.
#
#   tools/release.sh --bundle DIR --version X.Y.Z --key SECRET_KEY --url-base HTTPS_URL \
#                    [--platform linux-x86_64] [--notes FILE] [--out DIR] [--pubkey PUBLIC_KEY]
#
# DIR is the bundle directory itself (Tessamer.app, or the Linux bundle holding bin/tessamer and
# bundle.json); every archive entry starts with its name. The archive is uploaded to
# URL-BASE/<archive name>, latest.json to the feed path <target>/<arch>/latest.json. When OUT
# already holds a latest.json for the same version, its other platforms are kept.
# The secret key stays outside the repository; minisign asks for its password if it has one.
set -euo pipefail

die() { echo "release: $*" >&2; exit 1; }

bundle= version= key= url_base= notes_file= out=release pubkey=
platform="$(uname -s | tr '[:upper:]' '[:lower:]')-$(uname -m)"
while (($#)); do
  case $1 in
    --bundle) bundle=$2; shift 2 ;;
    --version) version=$2; shift 2 ;;
    --key) key=$2; shift 2 ;;
    --url-base) url_base=$2; shift 2 ;;
    --platform) platform=$2; shift 2 ;;
    --notes) notes_file=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    --pubkey) pubkey=$2; shift 2 ;;
    *) die "unknown argument $1" ;;
  esac
done

[[ -n $bundle && -d $bundle ]] || die "--bundle must name the bundle directory"
[[ $version =~ ^v*[0-9]+\.[0-9]+\.[0-9]+(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$ ]] ||
  die "--version must be a semantic version"
[[ -n $key && -f $key ]] || die "--key must name the minisign secret key file"
[[ $url_base == https://* ]] || die "--url-base must be an https URL"
[[ $platform =~ ^[a-z0-9_]+-[a-z0-9_]+(-[a-z]+)?$ ]] || die "bad platform key $platform"
command -v minisign >/dev/null || die "minisign is not installed"
command -v node >/dev/null || die "node is needed to write latest.json"
case $(realpath "$key") in
  "$(realpath "$(dirname "$0")/..")"/*) die "the secret key must not live inside the repository" ;;
esac

bundle=$(realpath "$bundle")
name=$(basename "$bundle")
mkdir -p "$out"
out=$(realpath "$out")
archive_name="${name%.app}-${version#v}-${platform}.tar.gz"
archive="$out/$archive_name"

# Stable entry order and owners; permission bits as built.
tar -C "$(dirname "$bundle")" --sort=name --owner=0 --group=0 --numeric-owner \
  -czf "$archive" "$name"
rm -f "$archive.minisig"
minisign -S -s "$key" -m "$archive" -x "$archive.minisig" \
  -t "tessamer ${version#v} ${platform}" >/dev/null
if [[ -n $pubkey ]]; then
  minisign -V -q -p "$pubkey" -m "$archive" -x "$archive.minisig" || die "signature check failed"
fi

notes=
[[ -n $notes_file ]] && notes=$(cat "$notes_file")
VERSION=$version PLATFORM=$platform URL="${url_base%/}/$archive_name" NOTES=$notes \
SIGNATURE=$(base64 -w0 "$archive.minisig") FEED="$out/latest.json" \
PUB_DATE=$(date -u +%Y-%m-%dT%H:%M:%SZ) node -e '
  const fs = require("fs");
  const e = process.env;
  let feed = {};
  try { feed = JSON.parse(fs.readFileSync(e.FEED, "utf8")); } catch {}
  const platforms = feed.version === e.VERSION && feed.platforms ? feed.platforms : {};
  platforms[e.PLATFORM] = { url: e.URL, signature: e.SIGNATURE };
  const out = { version: e.VERSION, pub_date: e.PUB_DATE, platforms };
  if (e.NOTES) out.notes = e.NOTES;
  fs.writeFileSync(e.FEED, JSON.stringify(out, null, 2) + "\n");
'
echo "$archive"
echo "$out/latest.json"
