// Person and face handling of the recognition stages: the quality input of a
// detection frame, quality results into the target records, the per-frame
// and per-track person and face filters, the person output and the result
// dumps.
#pragma once

#include <cstdint>

#include "iqv_ipc.h"
#include "qv_ipc_chn.h"
#include "qv_ipc_rec.h"
#include "qv_jifeiren.h"
#include "qv_ped_eval.h"
#include "qv_qa.h"

#define QV_IPC_ERR_DET_SIZE 0x8000010u
#define QV_IPC_ERR_QA_FUSE 0x8000011u

// Quality budget of a detection frame for the Qa threads of ALL and IPS.
#define QV_IPC_QA_BUDGET 72u
#define QV_IPC_QA_FACE_COST 5u
#define QV_IPC_QA_FACE_COST_ALL 7u // ALL in traditional mode
#define QV_IPC_QA_PED_COST 10u

// ---- quality input and results ----

// The faces and persons of a detection frame worth assessing, within the
// budget, into the quality input. 0, or 0x8000010 for a zero detection size.
uint32_t QV_IPC_QaPedFaceConvInput(const QV_IPC_HANDLE *pstChn, const ST_DET2QA *pstDet2Qa,
                                   ST_QA_INPUT *pstQaInput, uint32_t uiBudget);
// The frame's quality results into the node's target records when the frame
// was submitted; 0 or the fetch's code.
// The frame's quality results into the node's target records. For a frame
// with a quality submission it first waits until the channel's Qa thread is
// done with the frame: its image stays the caller's until the frame's
// result, so no crop of it may be taken after.
uint32_t QV_IPC_RecAggreResult(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstMot2Rec);
// Qa thread side of that wait: the context's state before the thread
// starts, after it ends, and after each node (submitted or not).
void QV_IPC_QaDoneInit(QV_QA_HANDLE *pstQa);
void QV_IPC_QaDoneDestroy(QV_QA_HANDLE *pstQa);
void QV_IPC_QaFrameDone(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, uint32_t uiFrameIndex);
// Creates the asynchronous handle of a cleared Qa context (done state
// initialised) from the parameter, stores the context and the mask in the
// channel and starts the Qa thread. On failure ("<word> C:%d,QV_QA_Create err
// %d" for the handle) the context is freed as QV_IPC_QaFree does with
// pcFreeWord, and the code returned.
uint32_t QV_IPC_QaStart(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const ST_QA_CREATE_PARAM *pstParam,
                        const char *pcWord, const char *pcFreeWord);
// A Qa context holding a synchronous quality channel on the parameter, with
// the given mask copy: 0, 0x8000013 ("Qa_IPS C:%d,malloc err in
// QV_IPS_Qa_Create"), or the channel's code ("Qa_IPS C:%d,QV_QA_Create err
// %d") with nothing kept.
uint32_t QV_IPC_QaChnStart(QV_IPC_HANDLE *pstChn, const ST_QA_CHN_PARAM *pstParam, uint32_t uiUsrMask);
// Frees such a context; a failed delete logs "<word> C:%d,<text> Err, %d".
void QV_IPC_QaChnFree(QV_IPC_HANDLE *pstChn, const char *pcWord, const char *pcText);
// Frees a Qa context (its handle, its done state) and clears the channel's
// pointer; a failed destroy logs "<word> C:%d,QV_QA_Destory Err, %d".
void QV_IPC_QaFree(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const char *pcWord);
// Waits until the Qa thread is done with the frame; at once without a Qa thread.
void QV_IPC_QaWaitFrame(QV_IPC_HANDLE *pstChn, uint32_t uiFrameIndex);
// Qa thread work on one Det-to-Qa node: a detection frame with targets has
// its candidates within the budget submitted, the persons' models narrowed
// to uiPedMask when it is not 0; the thread is done with the frame after
// the submission, or at once without one. 0, or QV_QA_Process's code.
uint32_t QV_IPC_QaSubmitNode(QV_IPC_HANDLE *pstChn, QV_QA_HANDLE *pstQa, const ST_DET2QA *pstNode,
                             ST_QA_INPUT *pstInput, uint32_t uiPedMask);
// Fetches the frame's results and writes them into the first uiNum records;
// a failed fetch leaves them unassessed. The fetch's code.
uint32_t QV_IPC_QaQueryResult(QV_QA_ALG_HANDLE pQa, ST_DL_DET_RES_BOX *pastBoxes, uint32_t uiNum,
                              uint32_t uiFrameIndex);
// Results in hand into the first uiNum records; IDs of uiNum or more are ignored. 0.
uint32_t QV_IPC_QAConvOutResult(const ST_QA_RESULT *pstQaResult, ST_DL_DET_RES_BOX *pastBoxes,
                                uint32_t uiNum);

// ---- per-frame filters ----

// 1 when a face (source pixels) may be kept near the image border, else 0.
uint32_t QV_IPC_FaceEdgeFilter(const ST_IVS_RECT *pstFaceRect, const ST_IPC_BOX *pstFaceSlot, int32_t iSrcW,
                               int32_t iSrcH);
// Person and face validity and quality fields of one person object from the
// track's target record (pastBoxes of uiBoxNum, the node's) and the frame's
// evaluation list.
void QV_IPC_PedFaceQaFilter(const QV_IPC_HANDLE *pstChn, ST_IPC_RESULT_OBJ *pstObj,
                            const ST_JFR_TRACK *pstTrack, const ST_DL_DET_RES_BOX *pastBoxes,
                            uint32_t uiBoxNum, const ST_PEDEVAL_LIST *pstEvalList);
// Is-person check of up to uiCropNum person crops on the context's
// synchronous channel; QV_QA_ProcessChn's code.
uint32_t QV_IPC_QaIsPedProc(const QV_QA_HANDLE *pstQa, uint32_t uiFrameIndex, const ST_DL_IMAGE *pastCrops,
                            uint32_t uiCropNum, ST_QA_RESULT *pstQaResult);

// ---- statistics over a track and the person output ----

// Persons (types 10 and 11) of the node into the result record, at most 30
// objects in the record.
void QV_IPC_PedOutputResult(QV_IPC_HANDLE *pstChn, ST_MOT2REC *pstMot2Rec, ST_IPC_RESULT *pstOutResult,
                            const ST_PEDEVAL_LIST *pstEvalList);
// Updates the track's statistics record; 0 or 0x8000011.
uint32_t QV_IPC_PedFaceStatic(QV_IPC_HANDLE *pstChn, const ST_JFR_TRACK *pstTrack,
                              const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj);
// The face and person halves of the update.
void QV_IPC_FaceStatic(const QV_IPC_HANDLE *pstChn, ST_IPC_QA_FUSE *pstFuse, const ST_JFR_TRACK *pstTrack,
                       const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj);
void QV_IPC_PedStatic(const QV_IPC_HANDLE *pstChn, ST_IPC_QA_FUSE *pstFuse, const ST_JFR_TRACK *pstTrack,
                      const ST_MOT2REC *pstMot2Rec, const ST_IPC_RESULT_OBJ *pstObj);
// Final validity of an ended person from its track, then the record's release.
// 0 or 0x8000011.
uint32_t QV_IPC_PedFaceEndFilter(QV_REC_HANDLE *pstRec, const ST_ALG_XML_CFG *pstCfg,
                                 ST_IPC_RESULT_OBJ *pstObj);
void QV_IPC_FaceEndFilter(const ST_IPC_QA_FUSE *pstFuse, const ST_ALG_XML_CFG *pstCfg,
                          ST_IPC_RESULT_OBJ *pstObj);
void QV_IPC_PedEndFilter(const ST_IPC_QA_FUSE *pstFuse, const ST_ALG_XML_CFG *pstCfg,
                         ST_IPC_RESULT_OBJ *pstObj);
// Releases the records of the node's ended tracks. 0.
uint32_t QV_IPC_DeletePedFaceObj(QV_REC_HANDLE *pstRec, const ST_MOT2REC *pstMot2Rec);
// Releases all 50 records.
void QV_IPC_ClearPedFaceObj(QV_REC_HANDLE *pstRec);
// Re-identification features of the track into the object.
void QV_IPC_PedReidOutput(const ST_JFR_TRACK *pstTrack, ST_IPC_RESULT_OBJ *pstObj);
// Running targets of the node other than persons into the result record, at
// most 30 objects in the record.
void QV_IPC_NoFinishObjOutputResult(const QV_IPC_HANDLE *pstChn, const ST_MOT2REC *pstMot2Rec,
                                    ST_IPC_RESULT *pstOutResult);

// ---- dumps ----

// DBG dump of a snapshot result of channel type 9: one line for the record,
// one per object and its key-frame line.
void QV_IPC_DebugPrintIssOut(const QV_IPC_HANDLE *pstChn, const ST_IPC_RESULT *pstOutResult);
