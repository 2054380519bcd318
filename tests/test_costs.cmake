# Read by ctest after the listed tests: the slow corpus tests and unit suites get their usual seconds
# as their cost, so that a run without timing history (a fresh clone) starts them first instead of
# leaving one of them to run alone at the end. Names no longer listed are skipped.
# ctest reads this file with no policies set, so it keeps to commands that need none (list(FIND)
# rather than IN_LIST): setting one here makes every run print a policy warning.
get_cmake_property(kelvo_vars VARIABLES)
set(kelvo_discovered)
foreach(var ${kelvo_vars})
  if(var MATCHES "_TESTS$")
    list(APPEND kelvo_discovered ${${var}})
  endif()
endforeach()
# Sets `property` of each discovered test named first in a pair of the arguments to the pair's
# second word; with `both`, only when that word names a discovered test too.
function(kelvo_set_pairs property both)
  list(LENGTH ARGN count)
  math(EXPR last "${count} - 1")
  foreach(i RANGE 0 ${last} 2)
    math(EXPR j "${i} + 1")
    list(GET ARGN ${i} name)
    list(GET ARGN ${j} value)
    list(FIND kelvo_discovered "${name}" name_at)
    list(FIND kelvo_discovered "${value}" value_at)
    if(name_at GREATER -1 AND (NOT both OR value_at GREATER -1))
      set_tests_properties(${name} PROPERTIES ${property} ${value})
    endif()
  endforeach()
endfunction()

set(kelvo_costs
  DocConformance.OpenPathAnswersAsTheEngineAndPdfinfo 172
  RenderPageConformance.FirstPagesRenderAndAgreeWithAPeer 167
  TextTargetConformance.FirstPagesHoldTheWordsThePeersFind 150
  ImageConformance.CorpusImagesDecodeToThePixelsOfPdfimages 142
  CorpusStreams.DecodeAsQpdfDoes 110
  ObjParserConformance.ObjectsMatchQpdfJson 75
  StoreConformance.OriginalCorpusFiles 62
  ContentConformance.CorpusPagesTraceAsMutoolTracesThem 60
  StoreConformance.ClassicFilesEqualQpdfJson 45
  FontTraceConformance.CorpusFontsAgreeWithPdffonts 42
  StoreConformance.UncompressedObjectsOfObjectStreamFiles 38
  StoreConformance.StreamsWithIndirectLengths 33
  ContentConformance.InlineImagesAreThoseOfPdfimages 33
  com_tests/HostViewTest 30
  CorpusEncrypted.OpensWithThePasswordsQpdfAccepts 20
  com_tests/DocSaveTest 20
  com_tests/DocRenderTest 20
  Linearized.HintTablesGiveThePagesOfQpdfFiles 19
  CMapData.EveryCidCMapAgreesWithItsText 18
  StoreConformance.PositionsBeforeTheHeaderAreRepaired 17
  com_tests/KelvoHostTest 15
  com_tests/ViewerControlTest 12
  PdfDocConformance.PageCountsAndSizesMatchPdfinfo 10
  raster_tests/Stroke 8
  JpxConformance.CorpusImagesDecodeAsOpjDecompress 7
  JBig2Conformance.CorpusImagesDecodeAsAPeerDecodesThem 7
  raster_tests/BmpDevice 6
  XRefConformance.ObjectStreamsWrittenByQpdf 6
  TextConformance.CorpusCJKPagesAgreeWithAPeer 6
  DocConformance.EncryptedFilesOpenWithTheirPasswords 6
  ColorObjectsConformance.CorpusSpacesAndFunctionsAreMadeAndConvert 6
  XRefConformance.EntriesMatchQpdfShowXRef 5
  ShadingConformance.ShadingsAgreeWithAPeer 5
  ShadingConformance.CorpusShadingFilesAgreeWithAPeer 5
  RepairConformance.EveryCorpusFileOpensOrFailsCleanly 5
  RepairConformance.DamagedCopiesFindWhatPeersRecover 5
  DctConformance.CorpusImagesDecodeAsDjpeg 5
  CorpusShadingsConformance.EveryShadingAndPatternLoadsAndFills 5
  TextConformance.TextPagesAgreeWithAPeer 4
  Linearized.HintTablesWithObjectStreams 4
  ImageConformance.ImagesAgreeWithAPeer 4
  ShadingConformance.TilingPatternsAgreeWithAPeer 3
  Linearized.DocumentsOpenFromTheirHintTables 3
  FaxCorpus.ImagesDecodeAsPdfimages 3
)

# Tests that ask a peer the same questions about every corpus file run one after the other: the
# later one reads the answers the first left in the peer cache instead of asking again beside it
# (on a fresh clone the cache is empty).
set(kelvo_after
  PdfDocConformance.PageCountsAndSizesMatchPdfinfo DocConformance.OpenPathAnswersAsTheEngineAndPdfinfo
  ContentConformance.InlineImagesAreThoseOfPdfimages ImageConformance.CorpusImagesDecodeToThePixelsOfPdfimages
)
kelvo_set_pairs(COST FALSE ${kelvo_costs})
kelvo_set_pairs(DEPENDS TRUE ${kelvo_after})
