#include "Engine/ChangedBlocks.h"

#include <algorithm>
#include <new>

#include "Engine/ImageFormat.h"

tChangedBlocks::tChangedBlocks(const CollectionImage& storedImage,
                               const tRunAdditions& runAdditions,
                               UINT storedDocs)
    : image(storedImage),
      additions(runAdditions),
      fresh(runAdditions.inOrder()),
      imageDocs(storedDocs),
      placeOf(fresh.size()),
      freshID(fresh.size()),
      nextID(image.numTerms()),
      nextBlock(static_cast<UINT>(image.numBlocks())) {
  // The block each term of the run goes to (the first for those before
  // every stored one), and every block that changes: those, and those that
  // held the terms of the documents indexed again.
  const std::uint64_t blocks = image.numBlocks();
  std::uint64_t from = 0;
  for (std::size_t i = 0; i < fresh.size(); ++i) {
    std::uint64_t b = image.blockFor(fresh[i]->term(), from);
    if (b == blocks) {
      b = 0;
    } else {
      from = b;
    }
    placeOf[i] = b;
    if (touched.empty() || touched.back() != b) touched.push_back(b);
  }
  for (UINT d = 0; d < imageDocs; ++d) {
    if (!isReindexed(d)) continue;
    reindexed.push_back(d);
    image.forEachTermOf(d, [&](UINT termID, UINT) {
      touched.push_back(image.blockOfTerm(termID));
      lost.push_back(termID);
    });
  }
  std::sort(lost.begin(), lost.end());
  std::sort(touched.begin(), touched.end());
  touched.erase(std::unique(touched.begin(), touched.end()), touched.end());
}

UINT tChangedBlocks::termsAfter() {
  std::uint64_t newTerms = 0;
  for (std::size_t i = 0, t = 0; t < touched.size(); ++t) {
    while (i < fresh.size() && placeOf[i] < touched[t]) ++i;
    if (i == fresh.size() || placeOf[i] != touched[t]) continue;
    image.entries(touched[t], entries, CollectionImage::tRead::kTerms);
    for (std::size_t e = 0; i < fresh.size() && placeOf[i] == touched[t]; ++i) {
      const std::string_view term = fresh[i]->term();
      while (e < entries.size() && entries[e].term < term) ++e;
      if (e == entries.size() || entries[e].term != term) ++newTerms;
    }
  }
  if (image.numTerms() + newTerms >= 0xFFFFFFFFu) throw std::bad_alloc();
  return static_cast<UINT>(image.numTerms() + newTerms);
}

void tChangedBlocks::write(tCollectionWriter& text, tCheckedLines& old,
                           tImageWriter* img) {
  // Blocks that stay as they are, gathered until the next that changes.
  const std::uint64_t blocks = image.numBlocks();
  std::size_t next = 0;
  for (std::uint64_t b = 0, t = 0; b < blocks; ++b) {
    if (b % 4096 == 4095) image.releaseAll();
    const CollectionImage::tBlock info = image.block(b);
    if (t < touched.size() && touched[t] == b) {
      ++t;
      // Before the block's entries are read: mending a damaged block of
      // the run reads its own.
      copyRun(text, old, img);
      if (changedTerms(b, next)) {
        writeChanged(info, text, old, img);
        continue;
      }
    }
    if (run.empty()) runFrom = b;
    run.push_back(info);
    if (run.size() == 4096) copyRun(text, old, img);
  }
  copyRun(text, old, img);
  std::sort(changed.begin(), changed.end());
}

void tChangedBlocks::copyRun(tCollectionWriter& text, tCheckedLines& old,
                             tImageWriter* img) {
  if (run.empty()) return;
  const std::uint64_t textAt = text.offset();
  for (std::size_t k = 0; k < run.size(); ++k) {
    std::string_view bytes;
    if (old.view(run[k].lines, bytes)) {
      text.putLines(bytes);
      continue;
    }
    // Not as the image recorded: written from what the image holds, so
    // that the damage is mended, not copied into every later store.
    image.entries(runFrom + k, entries, CollectionImage::tRead::kPostings);
    const std::uint64_t at = text.offset();
    for (const CollectionImage::tEntry& e : entries) {
      text.addTerm(e.term, e.postings.data(),
                   static_cast<UINT>(e.postings.size()));
    }
    if (text.offset() - at != run[k].lines.bytes) {
      throw CollectionImage::tFault{};
    }
  }
  if (img != nullptr) {
    img->copyBlocks(image.descriptor(), run.data(), run.size(), textAt);
  }
  run.clear();
}

bool tChangedBlocks::changedTerms(std::uint64_t b, std::size_t& next) {
  // Only the lists that change are decoded; the others are copied as they
  // are encoded.
  image.entries(b, entries, CollectionImage::tRead::kEncoded);
  terms = patches = 0;
  std::size_t& i = next;
  for (std::size_t e = 0;
       e < entries.size() || (i < fresh.size() && placeOf[i] == b);) {
    const bool takeFresh =
        i < fresh.size() && placeOf[i] == b &&
        (e == entries.size() || fresh[i]->term() <= entries[e].term);
    // A block may take in a great many new terms: their slots are small,
    // and reused from block to block.
    if (terms == now.size()) now.emplace_back();
    tTerm& term = now[terms++];
    term.patched = false;
    term.more = nullptr;
    if (takeFresh &&
        (e == entries.size() || fresh[i]->term() < entries[e].term)) {
      term.term = fresh[i]->term();
      term.id = freshID[i] = nextID++;
      term.isNew = true;
      term.same = false;
      term.more = &fresh[i]->postings;
      ++i;
    } else {
      term.stored = e;
      const CollectionImage::tEntry& stored = entries[e++];
      term.term = stored.term;
      term.id = stored.id;
      term.isNew = false;
      term.encoded = stored.encoded;
      const bool lostSome =
          std::binary_search(lost.begin(), lost.end(), term.id);
      if (takeFresh) {
        term.more = &fresh[i]->postings;
        freshID[i++] = term.id;
      }
      term.same = true;
      if (term.more != nullptr || lostSome) {
        if (patches == patchOf.size()) patchOf.emplace_back();
        tTermPatch& patch = patchOf[patches];
        patch.plan(image, stored, reindexed, term.more);
        // A document indexed again with the same counts leaves it so.
        if (!patch.same()) {
          term.same = false;
          term.patched = true;
          term.patch = patches++;
        }
      }
    }
  }
  return terms != entries.size() ||
         !std::all_of(now.begin(), now.begin() + terms,
                      [](const tTerm& term) { return term.same; });
}

void tChangedBlocks::writeChanged(const CollectionImage::tBlock& info,
                                  tCollectionWriter& text, tCheckedLines& old,
                                  tImageWriter* img) {
  // The lines of the terms left as they were are copied, checked, from the
  // old file: a long line of a common term costs a copy, not its
  // formatting.
  oldLines.clear();
  std::string_view oldBlock;
  if (old.view(info.lines, oldBlock)) {
    for (std::size_t start = 0; start < oldBlock.size();) {
      const std::size_t end = oldBlock.find('\n', start) + 1;
      oldLines.push_back(oldBlock.substr(start, end - start));
      start = end;
    }
  }
  if (oldLines.size() != entries.size()) oldLines.clear();
  // A block grown too long is split; its first part keeps its identity.
  const bool split = terms > image::kMostTermsPerBlock;
  UINT id = info.id;
  for (std::size_t k = 0; k < terms; ++k) {
    if (split && k > 0 && k % image::kTermsPerBlock == 0) {
      if (img != nullptr) img->endBlock();
      id = nextBlock++;
    }
    tTerm& term = now[k];
    const std::uint64_t at = text.offset();
    // The postings to write, where the line is not copied.
    const tPosting* list = nullptr;
    UINT n = 0;
    if (term.patched) {
      tTermPatch& patch = patchOf[term.patch];
      if (!oldLines.empty()) {
        if (!patch.locate(oldLines[term.stored], term.term)) {
          throw CollectionImage::tFault{};
        }
        patch.writeLine(text, term.term);
        if (img == nullptr) continue;
        if (img->termsInBlock() == 0) img->beginBlock(id);
        patch.writeList(*img, term.term, term.id, {at, text.offset() - at});
        changed.emplace_back(term.id,
                             tImageWriter::termWord(patch.postings(), id));
        continue;
      }
      mergeFromImage(term);
      list = merged.data();
      n = static_cast<UINT>(merged.size());
    } else if (term.isNew) {
      list = term.more->begin();
      n = term.more->size();
    }
    const bool copied = term.same && !oldLines.empty() &&
                        oldLines[term.stored].size() > term.term.size() &&
                        oldLines[term.stored].starts_with(term.term) &&
                        oldLines[term.stored][term.term.size()] == ' ';
    if (term.same) {
      n = image.documentFrequency(term.id);
      if (!copied) {
        image.decode(entries[term.stored], merged);
        list = merged.data();
      }
    }
    if (copied) {
      text.putLines(oldLines[term.stored]);
    } else {
      text.addTerm(term.term, list, n);
    }
    if (img == nullptr) continue;
    if (img->termsInBlock() == 0) img->beginBlock(id);
    if (term.same) {
      img->addEncodedTerm(term.term, term.id, n, term.encoded,
                          {at, text.offset() - at});
    } else {
      img->addTerm(term.term, term.id, list, n, {at, text.offset() - at});
    }
    const std::uint64_t word = tImageWriter::termWord(n, id);
    if (term.isNew) {
      added.push_back(word);
    } else if (!term.same || id != info.id) {
      // Only a term whose postings or block changed has another entry.
      changed.emplace_back(term.id, word);
    }
  }
  if (img != nullptr) img->endBlock();
}

void tChangedBlocks::mergeFromImage(const tTerm& term) {
  // The old block's lines are damaged: the line is written from the
  // image's postings, mending it.
  image.decode(entries[term.stored], decoded);
  std::erase_if(decoded, [this](tPosting p) { return isReindexed(p.docID); });
  if (term.more != nullptr) {
    mergeLists(decoded.data(), static_cast<UINT>(decoded.size()),
               term.more->begin(), term.more->size(), merged);
  } else {
    merged = decoded;
  }
}
